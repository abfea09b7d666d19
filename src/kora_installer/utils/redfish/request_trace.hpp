// Every answered Redfish request leaves one debug line in the run log and, when the client has a trace
// file, one JSON line there. The BMC password and the Basic authorization value never reach either in
// the clear: the client's redactor is registered with the logging sink that every handler goes through,
// and the trace formatter scrubs each value of a line before the line is serialised, so the line stays
// JSON whatever the password is.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kora_installer/utils/infrastructure/log_tree.hpp"
#include "kora_installer/utils/infrastructure/secret_registry.hpp"
#include "kora_installer/utils/redfish/json_text.hpp"
#include "kora_installer/utils/redfish/response.hpp"

namespace kora_installer::utils::redfish {

inline constexpr std::string_view REDACTED = infrastructure::REDACTION_MASK;

// "Basic " + Base64 of the UTF-8 bytes of user ":" password.
std::string build_basic_token(std::string_view user, std::string_view password);

// Replaces the password in each of its forms (secret_forms), and the Basic value as it is and
// JSON-escaped once and twice, with "***REDACTED***".
class CredentialRedactor final : public infrastructure::LogFilter, public infrastructure::Redactor {
  public:
    CredentialRedactor(std::string_view password, std::string_view auth_token);
    // Rewrites the record's message when it holds a secret; never drops a record.
    bool filter(infrastructure::LogRecord& record) override;
    // In scrub order, empty and repeated candidates left out.
    std::vector<std::string> secrets() const;
};

// One trace line: "ts", "level", "logger" and the keys of the record's "redfish_request" (else
// "message"), keys sorted at every depth. The values are scrubbed before the line is written
// (scrubbed_values): a scrub of the finished line would put masks into its numbers and literals.
class JsonRequestFormatter final : public infrastructure::LogFormatter {
  public:
    explicit JsonRequestFormatter(std::shared_ptr<const CredentialRedactor> redactor);
    std::string format(const infrastructure::LogRecord& record) const override;

  private:
    std::shared_ptr<const CredentialRedactor> redactor_;
};

// The "redfish_request" map of one answer: method, url, status, location, request_id, response_body
// (the parsed body, else its text scrubbed and then cut at 1024 characters) and, when given,
// request_body.
Json build_trace_record(const Response& response, const std::optional<Json>& body_preview);

}  // namespace kora_installer::utils::redfish
