// The members of a BMC reply whose shape the program relies on. The BMC is a peer, so a member of the
// wrong shape is its fault and no fault of the program: it ends the read as RedfishResponseError naming
// the reply (method and address) and the member, and the flows record, log and report it like any other
// Redfish failure. Members the program reads leniently (texts, numbers) are read where they are used.
#pragma once

#include <string>
#include <string_view>

#include "kora_installer/utils/redfish/json_text.hpp"
#include "kora_installer/utils/redfish/response.hpp"

namespace kora_installer::utils::redfish {

// The reply a member was read from.
struct ReplySource {
    std::string method;
    std::string url;
};
ReplySource source_of(const Response& response);

// "a map", "a list", "a text", "a boolean", "a number" or "null": the shape as the error texts name it.
std::string json_type_name(const Json& value);

// RedfishResponseError "<what> is <shape>, not <wanted>", e.g. "\"BootProgress\" is a text, not a JSON map".
[[noreturn]] void throw_wrong_shape(const ReplySource& source, std::string_view what, const Json& value,
                                    std::string_view wanted);

// The member when it must be a map: nullptr when absent or empty (null, "", 0, false, [] and {} count as
// absent); any other value that is no map throws RedfishResponseError.
const Json* map_member(const ReplySource& source, const Json& body, std::string_view key);
// The member when it must be a list of maps: nullptr when absent or empty as above; a value that is no
// list, or an entry that is no map, throws RedfishResponseError.
const Json* list_of_maps_member(const ReplySource& source, const Json& body, std::string_view key);

}  // namespace kora_installer::utils::redfish
