// The BMC's answer to the last attempt of one request, read whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kora_installer/utils/redfish/json_text.hpp"

namespace kora_installer::utils::redfish {

struct Response {
    std::string method;  // the method label of the request ("GET", "POST(multipart)", ...)
    std::string url;     // the address the request was sent to (before redirects)
    int status_code = 0;
    // The headers of the final answer, after redirects, in the order received.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string text;  // the body's bytes

    // The header's value, names compared without regard to case; repeated headers joined by ", ".
    std::optional<std::string> header(std::string_view name) const;
    // The body parsed (as parse_json reads it: a byte that is not UTF-8 is U+FFFD), absent when it is
    // not JSON.
    std::optional<Json> try_json() const;
    // The body parsed; a body that is not JSON throws RedfishResponseError, whose text shows the start of
    // the body, spelled out and cut short.
    Json json() const;
    // The body parsed and a JSON object; anything else throws RedfishResponseError.
    Json json_object() const;
};

}  // namespace kora_installer::utils::redfish
