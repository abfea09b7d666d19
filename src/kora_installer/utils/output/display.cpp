/*
 * Decides how a firmware version looks in a report and gathers a card's versions as text.
 * coloured_cell holds the colour rule and color_if_match takes the raw text of its result, so the
 * two cannot drift apart. Versions are read for one firmware state at a time, and the overload
 * without a state bundles four such reads.
 */
#include "kora_installer/utils/output/display.hpp"

#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/core/utils.hpp"
#include "kora_installer/utils/device/comparison_analysis.hpp"
#include "kora_installer/utils/device/vt_device.hpp"

namespace kora_installer::utils::output {
ReportCell coloured_cell(const std::optional<std::string>& target_value,
                         const std::optional<std::string>& actual_value, CellColoring coloring) {
    if (!actual_value) return ReportCell();
    // An absent actual value has returned already, so a missing value can reach the match test
    // only on the target side.
    if (core::is_version_match(target_value, actual_value)) {
        const bool yellow = coloring.is_pending && !coloring.runtime_mode;
        return ReportCell(actual_value, yellow ? Colour::YELLOW_BG : Colour::GREEN_BG);
    }
    if (coloring.highlight_mismatch) return ReportCell(actual_value, Colour::RED_BG);
    return ReportCell(actual_value);
}

std::optional<std::string> color_if_match(const std::optional<std::string>& target_value,
                                          const std::optional<std::string>& actual_value,
                                          CellColoring coloring) {
    return coloured_cell(target_value, actual_value, coloring).raw_text();
}

std::string component_display_name(std::string_view key) {
    // An unknown key gives a null pointer here: nic becomes NIC_FW, while a key such as abc falls
    // through to ABC.
    if (const std::string* name = COMPONENT_DISPLAY_NAMES.get(std::string(key))) return *name;
    return core::to_upper_ascii(key);
}

FormattedVersions get_formatted_versions(const device::VTDevice& vt_device,
                                         device::FirmwareState version_type) {
    FormattedVersions versions;
    for (const auto& [key, component] : device::component_specs)
        versions.set(std::string(key),
                     core::format_value(vt_device.firmware.get_version(component, version_type)));
    return versions;
}

AllFormattedVersions get_formatted_versions(const device::VTDevice& vt_device) {
    using device::FirmwareState;
    // The order must follow the fields of AllFormattedVersions: all four have the same type, so a
    // swap would compile and show versions under the wrong state.
    return {get_formatted_versions(vt_device, FirmwareState::PRE_RUNNING),
            get_formatted_versions(vt_device, FirmwareState::PRE_PENDING),
            get_formatted_versions(vt_device, FirmwareState::POST_RUNNING),
            get_formatted_versions(vt_device, FirmwareState::POST_PENDING)};
}

}  // namespace kora_installer::utils::output
