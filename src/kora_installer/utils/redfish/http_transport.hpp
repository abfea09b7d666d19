// One libcurl handle and one attempt of a request on it. The handle keeps its connections from request
// to request. Basic authentication goes through libcurl's own option, so the credentials never follow
// a redirect to another host, port or scheme.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kora_installer/utils/redfish/config.hpp"
#include "kora_installer/utils/redfish/response.hpp"
#include "kora_installer/utils/redfish/retry_policy.hpp"

namespace kora_installer::utils::redfish {

struct JsonBody {
    std::string text;  // sent with Content-Type application/json
};
struct MultipartPart {
    std::string name;
    std::optional<std::string> content_type;
    std::string data;                      // the field's value
    std::optional<int> file_fd;            // or the file's bytes, read from this descriptor from offset 0
    std::int64_t file_size = 0;            // the file's length
    std::optional<std::string> file_name;  // on the file part only
};
struct MultipartBody {
    std::vector<MultipartPart> parts;
};
// No body: a GET sends none, a POST sends zero bytes and no content type.
using RequestBody = std::variant<std::monostate, JsonBody, MultipartBody>;

struct TransportFailure {
    FailureKind kind;
    std::string text;  // the innermost failure's text (the system's or the TLS library's)
};

// What made a transfer fail, from libcurl's result code (a CURLcode), whether the request went out, and
// OpenSSL's verdict on the peer's certificate chain (CURLINFO_SSL_VERIFYRESULT, an X509_V_ERR_* code),
// which tells the causes of a refused certificate apart.
FailureKind classify_transfer_failure(int curl_code, bool request_started, long tls_verify_result);

class HttpTransport {
  public:
    HttpTransport(const std::string& user, const std::string& password, const VerifySetting& verify,
                  const Timeouts& timeout);
    // A transport that sends no credentials at all and may speak plain http: for an address outside
    // the BMC (the operator's image server), which must be reachable the way the BMC reaches it.
    static HttpTransport anonymous(const VerifySetting& verify, const Timeouts& timeout);
    HttpTransport(HttpTransport&&) noexcept;
    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    // One attempt: the answer (redirects followed, at most 30), or the failure; a body that would pass
    // REPLY_BODY_LIMIT_BYTES ends the transfer as it arrives, a ReplyTooLarge failure. Ctrl-C ends the
    // attempt at once with core::Interrupted.
    std::variant<Response, TransportFailure> perform(const std::string& method, const std::string& url,
                                                     const RequestBody& body);
    // Drops the handle and its connections; the next perform makes a new one.
    void close();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kora_installer::utils::redfish
