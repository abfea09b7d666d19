/*
 * Builds the Basic header value, masks credentials in log messages and writes answered requests as
 * JSON trace lines. build_trace_record makes a map of one answer; JsonRequestFormatter finds such
 * a map in a log record's extra data, scrubs its values and serialises it. A parsed reply body
 * enters that map unscrubbed, so the masking in format must stay ahead of dump_json.
 * CredentialRedactor serves both paths, through filter for messages and through scrub for trace
 * values.
 */
#include "kora_installer/utils/redfish/request_trace.hpp"

#include "kora_installer/utils/infrastructure/secret_registry.hpp"
#include "kora_installer/utils/redfish/secret_forms.hpp"

namespace kora_installer::utils::redfish {
namespace {

constexpr std::size_t kTraceTextLimit = 1024;

// Each three bytes become four characters of six bits each: "a:b" is 0x613A62, which splits into
// 24, 19, 41 and 34 and gives "YTpi".
std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts keep bytes from 0x80 up from being sign-extended where char is signed, which
        // would spoil the neighbouring bits.
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One byte left gives two characters and "==", two give three and "=". "a" alone is 0x610000,
    // so 24 and 16, and becomes "YQ==".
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

namespace {

// The password comes back in every form a peer may write it in; the Basic value only ever as the header
// value it is (its characters need no escaping, and no peer re-encodes a header it echoes).
std::vector<infrastructure::SecretForm> credential_forms(std::string_view password,
                                                         std::string_view auth_token) {
    std::vector<infrastructure::SecretForm> forms;
    for (const std::string& text : secret_forms(password)) forms.push_back({text, std::string(REDACTED)});
    for (const std::string& text :
         {std::string(auth_token), json_escaped(auth_token), json_escaped(json_escaped(auth_token))})
        forms.push_back({text, std::string(REDACTED)});
    return forms;
}

}  // namespace

CredentialRedactor::CredentialRedactor(std::string_view password, std::string_view auth_token)
    : infrastructure::Redactor(credential_forms(password, auth_token)) {}

// The texts returned are the secrets in the clear, so they must not be logged or shown.
std::vector<std::string> CredentialRedactor::secrets() const {
    std::vector<std::string> texts;
    for (const auto& form : forms()) texts.push_back(form.text);
    return texts;
}

// Only the message is rewritten. The record's extra data stays as it is, and JsonRequestFormatter
// scrubs what it takes from there itself.
bool CredentialRedactor::filter(infrastructure::LogRecord& record) {
    std::string scrubbed = scrub(record.message);
    if (scrubbed != record.message) record.message = std::move(scrubbed);
    return true;
}

// The redactor may be null; format then masks the registered secrets only.
JsonRequestFormatter::JsonRequestFormatter(std::shared_ptr<const CredentialRedactor> redactor)
    : redactor_(std::move(redactor)) {}

std::string JsonRequestFormatter::format(const infrastructure::LogRecord& record) const {
    Json payload = Json::object();
    payload["ts"] = record.created;
    payload["level"] = infrastructure::level_name(record.level);
    payload["logger"] = record.name;
    const auto request = record.extra.find("redfish_request");
    if (request != record.extra.end() && request->is_object()) {
        // A request key named "ts", "level" or "logger" would replace the value set above. The
        // record's message is left out of the line in this case.
        for (auto it = request->begin(); it != request->end(); ++it) payload[it.key()] = it.value();
    } else {
        payload["message"] = record.message;
    }
    // The run's registered secrets hold this client's own while it lives; its redactor is applied too, for a
    // trace written by a client whose redactor is not registered.
    const auto scrub = [this](std::string_view text) {
        const std::string scrubbed = infrastructure::scrub_registered_secrets(text);
        return redactor_ ? redactor_->scrub(scrubbed) : scrubbed;
    };
    // The payload's own keys are the trace's words, not a peer's.
    for (auto it = payload.begin(); it != payload.end(); ++it)
        it.value() = scrubbed_values(it.value(), scrub);
    return dump_json(payload, {.sort_keys = true});
}

// request_id is the Location header when that is not empty, else the "@odata.id" of a body that is
// a map, else null. An empty Location is still recorded as "" under "location" while the id comes
// from the body.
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
    // Text that is not JSON is scrubbed before it is cut, since a cut through the middle of a
    // secret would leave a piece that no longer matches. A body that parses is kept whole, without
    // the limit.
    record["response_body"] = body ? *body : Json(scrubbed_start(response.text, kTraceTextLimit));
    if (body_preview) record["request_body"] = *body_preview;
    return record;
}

}  // namespace kora_installer::utils::redfish
