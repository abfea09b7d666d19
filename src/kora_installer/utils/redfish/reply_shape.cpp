/*
 * Checks the JSON type of reply members before callers walk into them, and turns a mismatch into
 * one uniform error. The two member readers fetch through present_member, so an empty value ends
 * as nullptr before its type is looked at. A mismatch goes to throw_wrong_shape, which takes the
 * address from the ReplySource and the found type from json_type_name.
 */
#include "kora_installer/utils/redfish/reply_shape.hpp"

#include "kora_installer/utils/redfish/exceptions.hpp"
#include "kora_installer/utils/redfish/inventory_model.hpp"

namespace kora_installer::utils::redfish {
namespace {

// Appended piece by piece: the optimiser warns (-Wrestrict) on "\"" + std::string(key).
std::string quoted_key(std::string_view key) {
    std::string quoted = "\"";
    quoted += key;
    quoted += '"';
    return quoted;
}

}  // namespace

ReplySource source_of(const Response& response) {
    return {response.method, response.url};
}

std::string json_type_name(const Json& value) {
    if (value.is_object()) return "a map";
    if (value.is_array()) return "a list";
    if (value.is_string()) return "a text";
    if (value.is_boolean()) return "a boolean";
    if (value.is_number()) return "a number";
    return "null";
}

void throw_wrong_shape(const ReplySource& source, std::string_view what, const Json& value,
                       std::string_view wanted) {
    throw RedfishResponseError(
        source.method, source.url,
        std::string(what) + " is " + json_type_name(value) + ", not " + std::string(wanted));
}

// With "BootProgress" set to "x" this throws, but set to "" it returns nullptr, so callers must
// test the pointer before use.
const Json* map_member(const ReplySource& source, const Json& body, std::string_view key) {
    const Json* member = present_member(body, key);
    if (member && !member->is_object()) throw_wrong_shape(source, quoted_key(key), *member, "a JSON map");
    return member;
}

const Json* list_of_maps_member(const ReplySource& source, const Json& body, std::string_view key) {
    const Json* member = present_member(body, key);
    if (!member) return nullptr;
    if (!member->is_array()) throw_wrong_shape(source, quoted_key(key), *member, "a list");
    // Entries get no leniency for emptiness: {} passes because it is a map, while a null entry
    // throws. A returned list can therefore be walked without checking each entry's type again.
    for (const Json& entry : *member) {
        if (!entry.is_object())
            throw_wrong_shape(source, "a " + quoted_key(key) + " entry", entry, "a JSON map");
    }
    return member;
}

}  // namespace kora_installer::utils::redfish
