#include "kora_installer/utils/redfish/response.hpp"

#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/redfish/exceptions.hpp"

namespace kora_installer::utils::redfish {
namespace {

std::string json_type_name(const Json& value) {
    if (value.is_object()) return "a map";
    if (value.is_array()) return "a list";
    if (value.is_string()) return "a text";
    if (value.is_boolean()) return "a boolean";
    if (value.is_number()) return "a number";
    return "null";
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
    if (!value) throw RedfishResponseError(method, url, "the reply is not JSON");
    return std::move(*value);
}

Json Response::json_object() const {
    Json value = json();
    if (!value.is_object())
        throw RedfishResponseError(method, url, "the reply is " + json_type_name(value) + ", not a JSON map");
    return value;
}

}  // namespace kora_installer::utils::redfish
