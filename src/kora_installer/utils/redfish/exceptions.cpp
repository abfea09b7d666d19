/*
 * Composes the texts of the Redfish errors and reduces a failure to one operator line. Each
 * constructor builds its text once and keeps the unaltered parts beside it. redfish_error_summary
 * relies on that: it goes back to the stored body of an HTTP error and looks there for a better
 * line than the composed text.
 */
#include "kora_installer/utils/redfish/exceptions.hpp"

#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/redfish/json_text.hpp"

namespace kora_installer::utils::redfish {
namespace {

constexpr std::size_t kBodyTextLimit = 300;

std::string http_error_text(const std::string& method, const std::string& url, int status,
                            const std::string& body) {
    // The limit applies before the escaping, so a body with control characters can give more than
    // 300 characters of text.
    return method + " " + url + " -> HTTP " + std::to_string(status) + ": " +
           escaped_peer_text(scrubbed_start(body, kBodyTextLimit));
}

std::string compact_http_text(const RedfishHTTPError& error) {
    return error.method() + " " + error.url() + " -> HTTP " + std::to_string(error.status());
}

// The entry must be an object. A missing key, a value that is not a string and a blank text all
// count as absent.
std::optional<std::string> stripped_text(const Json& entry, const char* key) {
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_string()) return std::nullopt;
    std::string text = core::strip(it->get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

RedfishHTTPError::RedfishHTTPError(const std::string& method, const std::string& url, int status,
                                   const std::string& body)
    : RedfishHTTPError(http_error_text(method, url, status, body), method, url, status, body) {}

// Takes a finished text, so a subclass can choose its own wording and still keep the request and
// body.
RedfishHTTPError::RedfishHTTPError(const std::string& text, const std::string& method, const std::string& url,
                                   int status, const std::string& body)
    : RedfishError(text), method_(method), url_(url), status_(status), body_(body) {}

AuthenticationError::AuthenticationError(const std::string& method, const std::string& url, int status,
                                         const std::string& body)
    : RedfishHTTPError(
          "authentication failed (HTTP " + std::to_string(status) + "): invalid BMC username or password",
          method, url, status, body) {}

RedfishResponseError::RedfishResponseError(const std::string& method, const std::string& url,
                                           const std::string& detail)
    : RedfishError(method + " " + url + ": " + detail), method_(method), url_(url), detail_(detail) {}

// The text is put together first and escaped as a whole, which covers the ids as well as the
// message.
TaskFailed::TaskFailed(const std::string& task_id, const std::string& message_id, const std::string& message)
    : RedfishError(escaped_peer_text("task " + task_id + " failed: [" + message_id + "] " + message)),
      task_id_(task_id),
      message_id_(message_id),
      message_(message) {}

InsertMediaError::InsertMediaError(const std::string& message_id, const std::string& message)
    : RedfishError(escaped_peer_text("InsertMedia failed: [" + message_id + "] " + message)),
      message_id_(message_id),
      message_(message) {}

std::optional<std::string> extended_info_line(std::string_view body) {
    const std::optional<Json> document = parse_json(body);
    if (!document || !document->is_object()) return std::nullopt;
    const auto error = document->find("error");
    if (error == document->end() || !error->is_object()) return std::nullopt;
    const auto info = error->find("@Message.ExtendedInfo");
    // Only the first entry counts; later ones are ignored even if this one yields no line.
    if (info == error->end() || !info->is_array() || info->empty() || !info->front().is_object())
        return std::nullopt;
    const Json& entry = info->front();
    // The comparison is with the whole stripped text: " NONE " falls through to Message, while
    // "None." is returned as the resolution.
    if (auto resolution = stripped_text(entry, "Resolution");
        resolution && core::to_lower_ascii(*resolution) != "none")
        return resolution;
    return stripped_text(entry, "Message");
}

std::string redfish_error_summary(const std::exception& exc) {
    try {
        // Must come before the test for RedfishHTTPError, which matches this kind too and would
        // take the line from the body.
        if (dynamic_cast<const AuthenticationError*>(&exc)) return exc.what();
        const auto* http = dynamic_cast<const RedfishHTTPError*>(&exc);
        if (!http) return exc.what();
        // extended_info_line returns the BMC's text as decoded from JSON, so it is escaped here
        // before it is shown.
        if (auto line = extended_info_line(http->body()); line && !line->empty())
            return escaped_peer_text(*line);
        return compact_http_text(*http);
    } catch (...) {
        // If looking into the body throws, the text composed at construction is used instead.
        return exc.what();
    }
}

}  // namespace kora_installer::utils::redfish
