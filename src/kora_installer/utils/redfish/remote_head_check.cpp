// The HEAD of a remote image address, sent by the host the way the BMC will fetch the image: without
// credentials, redirects followed, the server's certificate checked.
#include <variant>

#include "kora_installer/utils/core/quoted_text.hpp"
#include "kora_installer/utils/infrastructure/log_tree.hpp"
#include "kora_installer/utils/redfish/error_cause.hpp"
#include "kora_installer/utils/redfish/http_transport.hpp"
#include "kora_installer/utils/redfish/iso_preflights.hpp"
#include "kora_installer/utils/redfish/url_credentials.hpp"

namespace kora_installer::utils::redfish {
namespace {

infrastructure::Logger& log() {
    return infrastructure::get_logger(ISO_PREFLIGHTS_LOGGER);
}

// The transport's failure as the cause of the pre-flight error.
class HeadTransportFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace

// Returns normally on a 2xx status and on 405; a transport failure or another status throws
// RemoteHeadUnreachableError. The url may hold credentials: they are taken out of the address that
// is sent and masked in the texts that show it.
void check_remote_url_head_no_auth(const std::string& url, double timeout_s, const VerifySetting& verify) {
    const std::string shown = core::repr_text(masked_url(url));
    auto transport = HttpTransport::anonymous(verify, Timeouts{timeout_s, timeout_s});
    auto outcome = transport.perform("HEAD", url_without_credentials(url), RequestBody{});
    // This branch has to leave by its throw. Below it the outcome is taken to hold a Response, and
    // std::get would throw std::bad_variant_access on a failure.
    if (const auto* failure = std::get_if<TransportFailure>(&outcome)) {
        const std::string kind = failure_kind_name(failure->kind, "HEAD");
        const std::string text = escaped_peer_text(failure->text);
        throw_caused_by(
            RemoteHeadUnreachableError("controller-side HEAD " + shown + " raised " + kind + ": " + text),
            HeadTransportFailure(kind + ": " + text));
    }
    const int status = std::get<Response>(outcome).status_code;
    // Tested before the range check, which would otherwise turn 405 into an error. The refusal
    // concerns the HEAD method, so it does not show that the image cannot be fetched.
    if (status == 405) {
        log().warning(
            "remote HEAD pre-flight skipped: {} returned 405 Method Not Allowed (server likely supports GET "
            "but "
            "not HEAD; BMC fetch may still succeed)",
            escaped_peer_text(masked_url(url)));
        return;
    }
    // A 3xx that is still the final answer counts as a failure too: 204 passes, 304 and 403 throw.
    if (status < 200 || status >= 300) {
        throw RemoteHeadUnreachableError(
            "controller-side HEAD " + shown + " returned HTTP " + std::to_string(status) +
            "; the BMC pulls without auth, so 401/403 indicate the BMC will fail the "
            "same way.");
    }
    log().debug("remote HEAD pre-flight OK ({} -> {})", escaped_peer_text(masked_url(url)), status);
}

}  // namespace kora_installer::utils::redfish
