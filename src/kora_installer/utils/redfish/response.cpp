#include "kora_installer/utils/redfish/response.hpp"

#include "kora_installer/utils/core/quoted_text.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/infrastructure/secret_registry.hpp"
#include "kora_installer/utils/redfish/exceptions.hpp"
#include "kora_installer/utils/redfish/reply_shape.hpp"

namespace kora_installer::utils::redfish {
namespace {

// Enough of a body that is not JSON to tell an HTML error page or a proxy's answer from a cut reply.
constexpr std::size_t kNotJsonPreviewLimit = 100;

std::string not_json_detail(std::string_view text) {
    if (text.empty()) return "the reply is not JSON: it is empty";
    // Scrubbed once, before the cut: the start shown is escaped as it stands.
    const std::string whole = infrastructure::scrub_registered_secrets(text);
    const std::string start = first_code_points(whole, kNotJsonPreviewLimit);
    return "the reply is not JSON: it begins " + core::escaped_text(start) +
           (start.size() < whole.size() ? "..." : "");
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
    const std::string wanted = core::to_lower_ascii(name);
    std::optional<std::string> value;
    for (const auto& [key, text] : headers) {
        if (core::to_lower_ascii(key) != wanted) continue;
        value = value ? *value + ", " + text : text;
    }
    return value;
}

std::optional<Json> Response::try_json() const {
    return parse_json(text);
}

Json Response::json() const {
    std::optional<Json> value = try_json();
    if (!value) throw RedfishResponseError(method, url, not_json_detail(text));
    return std::move(*value);
}

Json Response::json_object() const {
    Json value = json();
    if (!value.is_object()) throw_wrong_shape(source_of(*this), "the reply", value, "a JSON map");
    return value;
}

}  // namespace kora_installer::utils::redfish
