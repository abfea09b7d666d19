// The vocabulary of every version-carrying report: the cell colours, the colouring rule of one version
// cell, the display names of the firmware components and a card's versions as the reports print them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kora_installer/utils/core/ordered_map.hpp"
#include "kora_installer/utils/device/device_types.hpp"
#include "kora_installer/utils/device/vt_device_fwd.hpp"
#include "kora_installer/utils/output/report_console.hpp"

namespace kora_installer::utils::output {

inline constexpr std::string_view GREEN_BG = infrastructure::colour_sequence(Colour::GREEN_BG);
inline constexpr std::string_view YELLOW_BG = infrastructure::colour_sequence(Colour::YELLOW_BG);
inline constexpr std::string_view RED_BG = infrastructure::colour_sequence(Colour::RED_BG);
inline constexpr std::string_view RESET = infrastructure::colour_sequence(Colour::RESET);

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
// The same as a report cell, for print_report_grid.
ReportCell coloured_cell(const std::optional<std::string>& target_value,
                         const std::optional<std::string>& actual_value, CellColoring coloring = {});

// Component key to the name the reports show, in report order.
inline const core::OrderedMap<std::string, std::string> COMPONENT_DISPLAY_NAMES{
    {"atf", "ATF"}, {"uefi", "UEFI"}, {"nic", "NIC_FW"}, {"bmc", "BMC"}, {"cec", "CEC"}};

// The display name of a component key; a key outside the table shows upper-cased.
std::string component_display_name(std::string_view key);

// One version state of a card: always the five keys "atf", "uefi", "nic", "bmc", "cec" in this order,
// each the version text or "N/A" (unknown, or a component the card type lacks).
using FormattedVersions = core::OrderedMap<std::string, std::string>;

struct AllFormattedVersions {
    FormattedVersions pre_running;
    FormattedVersions pre_pending;
    FormattedVersions post_running;
    FormattedVersions post_pending;
};

// The versions come from the card's firmware record only.
FormattedVersions get_formatted_versions(const device::VTDevice& vt_device,
                                         device::FirmwareState version_type);
AllFormattedVersions get_formatted_versions(const device::VTDevice& vt_device);

}  // namespace kora_installer::utils::output
