#include "kora_installer/utils/redfish/url_credentials.hpp"

#include <optional>
#include <vector>

#include "kora_installer/utils/redfish/secret_forms.hpp"

namespace kora_installer::utils::redfish {
namespace {

constexpr std::string_view kMask = "***";

// Where the user information lies: [begin, at) with the "@" at `at`.
struct UserInfoSpan {
    std::size_t begin;
    std::size_t at;
};

// Without a scheme, `url` is an address only when the authority may stand alone (a host given to
// --dpu-bmc); a local path that holds "@" is no address.
std::optional<UserInfoSpan> user_info_span(std::string_view url, bool scheme_required = true) {
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos && scheme_required) return std::nullopt;
    const std::size_t begin = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    std::size_t end = url.find_first_of("/?#", begin);
    if (end == std::string_view::npos) end = url.size();
    // A password may itself hold "@" unescaped; the authority's last one ends the user information.
    const std::size_t at = url.substr(0, end).rfind('@');
    if (at == std::string_view::npos || at < begin) return std::nullopt;
    return UserInfoSpan{begin, at};
}

// The whole user information with its "@" reads "***@", so an address keeps its shape; the password
// alone, wherever a BMC or a tool put it, reads as any other secret.
std::vector<infrastructure::SecretForm> masked_forms(std::string_view user_info) {
    std::vector<infrastructure::SecretForm> forms;
    const std::size_t colon = user_info.find(':');
    const std::vector<std::string> whole =
        colon == std::string_view::npos
            ? secret_forms(user_info)
            : user_info_forms(user_info.substr(0, colon), user_info.substr(colon + 1));
    for (const std::string& form : whole) forms.push_back({form + "@", std::string(kMask) + "@"});
    if (colon != std::string_view::npos) {
        for (const std::string& form : secret_forms(user_info.substr(colon + 1)))
            forms.push_back({form, std::string(infrastructure::REDACTION_MASK)});
    }
    return forms;
}

}  // namespace

std::string url_user_info(std::string_view url) {
    const auto span = user_info_span(url);
    return span ? std::string(url.substr(span->begin, span->at - span->begin)) : std::string();
}

std::string masked_url(std::string_view url) {
    const auto span = user_info_span(url);
    if (!span) return std::string(url);
    return std::string(url.substr(0, span->begin)) + std::string(kMask) + std::string(url.substr(span->at));
}

std::string url_without_credentials(std::string_view url) {
    const auto span = user_info_span(url);
    if (!span) return std::string(url);
    return std::string(url.substr(0, span->begin)) + std::string(url.substr(span->at + 1));
}

std::shared_ptr<const infrastructure::Redactor> url_credential_redactor(std::string_view url) {
    const std::string user_info = url_user_info(url);
    if (user_info.empty()) return nullptr;
    return std::make_shared<infrastructure::Redactor>(masked_forms(user_info));
}

std::shared_ptr<const infrastructure::Redactor> host_credential_redactor(std::string_view target) {
    const auto span = user_info_span(target, false);
    if (!span || span->at == span->begin) return nullptr;
    return std::make_shared<infrastructure::Redactor>(
        masked_forms(target.substr(span->begin, span->at - span->begin)));
}

UrlCredentialScope::UrlCredentialScope(std::string_view url) : redactor_(url_credential_redactor(url)) {
    infrastructure::register_redactor(redactor_);
}

UrlCredentialScope::~UrlCredentialScope() {
    if (redactor_) infrastructure::unregister_redactor(redactor_.get());
}

}  // namespace kora_installer::utils::redfish
