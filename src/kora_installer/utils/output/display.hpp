// The vocabulary of every version-carrying report: the cell colours, the colouring rule of one version
// cell and the display names of the firmware components.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kora_installer/utils/core/ordered_map.hpp"

namespace kora_installer::utils::output {

inline constexpr std::string_view GREEN_BG = "\x1b[42m";
inline constexpr std::string_view YELLOW_BG = "\x1b[43m";
inline constexpr std::string_view RED_BG = "\x1b[41m";
inline constexpr std::string_view RESET = "\x1b[0m";

struct CellColoring {
    bool is_pending = false;
    bool runtime_mode = false;
    bool highlight_mismatch = false;
};

// The actual version as one table cell: green when it matches the target (yellow when pending, unless
// in runtime mode), red on a mismatch only when asked, else plain. An absent actual version stays
// absent: there is nothing to colour.
std::optional<std::string> color_if_match(const std::optional<std::string>& target_value,
                                          const std::optional<std::string>& actual_value,
                                          CellColoring coloring = {});

// Component key to the name the reports show, in report order.
inline const core::OrderedMap<std::string, std::string> COMPONENT_DISPLAY_NAMES{
    {"atf", "ATF"}, {"uefi", "UEFI"}, {"nic", "NIC_FW"}, {"bmc", "BMC"}, {"cec", "CEC"}};

// The display name of a component key; a key outside the table shows upper-cased.
std::string component_display_name(std::string_view key);

}  // namespace kora_installer::utils::output
