// The FORCE_MODE setting of the boot-channel service's configuration: what the file says and the text that
// turns force mode on. Pure text work; reading and editing the file is the caller's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kora_installer::utils::infrastructure {

inline constexpr std::string_view FORCE_MODE_SETTING = "FORCE_MODE 1";

// The setting that decides: the last active FORCE_MODE line, since the service reads its configuration
// top to bottom and ignores comments; without any, the last commented-out setting, which is what an
// administrator meant to switch. A comment counts as a setting only when it is nothing but one ("#
// FORCE_MODE 0"); prose that mentions the setting ("# FORCE_MODE 1 lets the host ...") is no setting.
struct ForceModeState {
    bool found = false;
    bool is_commented = false;
    int mode = 0;
};

ForceModeState scan_force_mode(std::string_view config);

// What to append to a configuration without any FORCE_MODE setting: "FORCE_MODE 1" on a line of its own.
// nullopt when the configuration has a setting, which is then edited instead.
std::optional<std::string> force_mode_addition(std::string_view config);

// The configuration with force mode active, or nullopt when it already is. Without any FORCE_MODE setting
// the addition is appended; otherwise every line in the state of the deciding setting (active 0,
// commented 0 or commented 1) becomes an active "1" setting, keeping its indentation, spacing and
// whatever follows the digit. Other comments are left alone.
std::optional<std::string> with_force_mode_enabled(std::string_view config);

}  // namespace kora_installer::utils::infrastructure
