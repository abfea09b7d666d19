#include "kora_installer/utils/redfish/response.hpp"

#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/redfish/exceptions.hpp"
#include "kora_installer/utils/redfish/reply_shape.hpp"

namespace kora_installer::utils::redfish {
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
    if (!value) throw RedfishResponseError(method, url, "the reply is not JSON");
    return std::move(*value);
}

Json Response::json_object() const {
    Json value = json();
    if (!value.is_object()) throw_wrong_shape(source_of(*this), "the reply", value, "a JSON map");
    return value;
}

}  // namespace kora_installer::utils::redfish
