#include "kora_installer/utils/redfish/exceptions.hpp"

#include "kora_installer/utils/core/quoted_text.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/redfish/json_text.hpp"

namespace kora_installer::utils::redfish {
namespace {

constexpr std::size_t kBodyTextLimit = 300;

std::string http_error_text(const std::string& method, const std::string& url, int status,
                            const std::string& body) {
    return method + " " + url + " -> HTTP " + std::to_string(status) + ": " +
           core::escaped_text(first_code_points(body, kBodyTextLimit));
}

std::string compact_http_text(const RedfishHTTPError& error) {
    return error.method() + " " + error.url() + " -> HTTP " + std::to_string(error.status());
}

std::optional<std::string> stripped_text(const Json& entry, const char* key) {
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_string()) return std::nullopt;
    std::string text = core::strip(it->get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

RedfishHTTPError::RedfishHTTPError(std::string method, std::string url, int status, std::string body)
    : RedfishHTTPError(http_error_text(method, url, status, body), std::move(method), std::move(url), status,
                       std::move(body)) {}

RedfishHTTPError::RedfishHTTPError(std::string text, std::string method, std::string url, int status,
                                   std::string body)
    : RedfishError(text),
      method_(std::move(method)),
      url_(std::move(url)),
      status_(status),
      body_(std::move(body)) {}

AuthenticationError::AuthenticationError(std::string method, std::string url, int status, std::string body)
    : RedfishHTTPError(
          "authentication failed (HTTP " + std::to_string(status) + "): invalid BMC username or password",
          std::move(method), std::move(url), status, std::move(body)) {}

RedfishResponseError::RedfishResponseError(std::string method, std::string url, std::string detail)
    : RedfishError(method + " " + url + ": " + detail),
      method_(std::move(method)),
      url_(std::move(url)),
      detail_(std::move(detail)) {}

TaskFailed::TaskFailed(std::string task_id, std::string message_id, std::string message)
    : RedfishError(core::escaped_text("task " + task_id + " failed: [" + message_id + "] " + message)),
      task_id_(std::move(task_id)),
      message_id_(std::move(message_id)),
      message_(std::move(message)) {}

InsertMediaError::InsertMediaError(std::string message_id, std::string message)
    : RedfishError(core::escaped_text("InsertMedia failed: [" + message_id + "] " + message)),
      message_id_(std::move(message_id)),
      message_(std::move(message)) {}

std::optional<std::string> extended_info_line(std::string_view body) {
    const std::optional<Json> document = parse_json(body);
    if (!document || !document->is_object()) return std::nullopt;
    const auto error = document->find("error");
    if (error == document->end() || !error->is_object()) return std::nullopt;
    const auto info = error->find("@Message.ExtendedInfo");
    if (info == error->end() || !info->is_array() || info->empty() || !info->front().is_object())
        return std::nullopt;
    const Json& entry = info->front();
    if (auto resolution = stripped_text(entry, "Resolution");
        resolution && core::to_lower_ascii(*resolution) != "none")
        return resolution;
    return stripped_text(entry, "Message");
}

std::string redfish_error_summary(const std::exception& exc) {
    try {
        if (dynamic_cast<const AuthenticationError*>(&exc)) return exc.what();
        const auto* http = dynamic_cast<const RedfishHTTPError*>(&exc);
        if (!http) return exc.what();
        if (auto line = extended_info_line(http->body()); line && !line->empty())
            return core::escaped_text(*line);
        return compact_http_text(*http);
    } catch (...) {
        return exc.what();
    }
}

}  // namespace kora_installer::utils::redfish
