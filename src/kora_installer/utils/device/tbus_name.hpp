// A boot channel's name as the card model holds it: "tbus" and the channel number. The name reaches file
// paths ("/tmp/tbus0-vt.cfg") and command lines, so anything else that a misc file or a user may have put
// there is refused before it gets that far.
#pragma once

#include <string_view>

namespace kora_installer::utils::device {

// True for "tbus" followed by one or more ASCII digits, and nothing else.
constexpr bool is_tbus_device_name(std::string_view name) {
    constexpr std::string_view prefix = "tbus";
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return false;
    for (const char c : name.substr(prefix.size()))
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace kora_installer::utils::device
