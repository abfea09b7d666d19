// The FORCE_MODE setting of the boot-channel service's configuration: what the file says and the text that
// turns force mode on. Pure text work; reading and replacing the file is the caller's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kora_installer::utils::infrastructure {

inline constexpr std::string_view FORCE_MODE_SETTING = "FORCE_MODE 1";

// Taken from the last FORCE_MODE line: the service reads its configuration top to bottom, so the last
// setting is the one in force.
struct ForceModeState {
    bool found = false;
    bool is_commented = false;
    int mode = 0;
};

ForceModeState scan_force_mode(std::string_view config);

// The configuration with force mode active, or nullopt when it already is. Without any FORCE_MODE line
// "FORCE_MODE 1" is appended on a line of its own; otherwise every line in the same state as the last
// FORCE_MODE line (commented 0, active 0 or commented 1) becomes an active "1" setting, keeping its
// indentation, spacing and whatever follows the digit. Comments that only mention FORCE_MODE are left alone.
std::optional<std::string> with_force_mode_enabled(std::string_view config);

}  // namespace kora_installer::utils::infrastructure
