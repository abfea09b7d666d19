#include "kora_installer/utils/redfish/request_trace.hpp"

#include <algorithm>

#include "kora_installer/utils/core/text.hpp"

namespace kora_installer::utils::redfish {
namespace {

constexpr std::size_t kTraceTextLimit = 1024;

std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace

std::string build_basic_token(std::string_view user, std::string_view password) {
    std::string credentials(user);
    credentials += ':';
    credentials += password;
    return "Basic " + base64(credentials);
}

CredentialRedactor::CredentialRedactor(std::string_view password, std::string_view auth_token) {
    // The forms escaped twice catch a secret inside a JSON text that is itself a value of the line.
    for (const std::string& candidate :
         {std::string(password), std::string(auth_token), json_escaped(password), json_escaped(auth_token),
          json_escaped(json_escaped(password)), json_escaped(json_escaped(auth_token))}) {
        if (candidate.empty()) continue;
        if (std::find(secrets_.begin(), secrets_.end(), candidate) == secrets_.end())
            secrets_.push_back(candidate);
    }
}

std::string CredentialRedactor::scrub(std::string_view text) const {
    std::string out(text);
    for (const std::string& secret : secrets_) {
        if (core::contains(out, secret)) out = core::replace_all(out, secret, REDACTED);
    }
    return out;
}

bool CredentialRedactor::filter(infrastructure::LogRecord& record) {
    std::string scrubbed = scrub(record.message);
    if (scrubbed != record.message) record.message = std::move(scrubbed);
    return true;
}

JsonRequestFormatter::JsonRequestFormatter(std::shared_ptr<const CredentialRedactor> redactor)
    : redactor_(std::move(redactor)) {}

std::string JsonRequestFormatter::format(const infrastructure::LogRecord& record) const {
    Json payload = Json::object();
    payload["ts"] = record.created;
    payload["level"] = infrastructure::level_name(record.level);
    payload["logger"] = record.name;
    const auto request = record.extra.find("redfish_request");
    if (request != record.extra.end() && request->is_object()) {
        for (auto it = request->begin(); it != request->end(); ++it) payload[it.key()] = it.value();
    } else {
        payload["message"] = record.message;
    }
    const std::string line = dump_json(payload, {.sort_keys = true});
    return redactor_ ? redactor_->scrub(line) : line;
}

Json build_trace_record(const Response& response, const std::optional<Json>& body_preview) {
    const std::optional<Json> body = response.try_json();
    const std::optional<std::string> location = response.header("Location");
    Json request_id = nullptr;
    if (location && !location->empty()) {
        request_id = *location;
    } else if (body && body->is_object()) {
        if (const auto it = body->find("@odata.id"); it != body->end()) request_id = *it;
    }
    Json record = Json::object();
    record["method"] = response.method;
    record["url"] = response.url;
    record["status"] = response.status_code;
    record["location"] = location ? Json(*location) : Json(nullptr);
    record["request_id"] = std::move(request_id);
    record["response_body"] = body ? *body : Json(scrubbed_start(response.text, kTraceTextLimit));
    if (body_preview) record["request_body"] = *body_preview;
    return record;
}

}  // namespace kora_installer::utils::redfish
