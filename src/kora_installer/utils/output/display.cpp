#include "kora_installer/utils/output/display.hpp"

#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/core/utils.hpp"
#include "kora_installer/utils/device/comparison_analysis.hpp"
#include "kora_installer/utils/device/vt_device.hpp"

namespace kora_installer::utils::output {
namespace {

std::string colored(std::string_view color, const std::string& value) {
    return std::string(color) + value + std::string(RESET);
}

}  // namespace

std::optional<std::string> color_if_match(const std::optional<std::string>& target_value,
                                          const std::optional<std::string>& actual_value,
                                          CellColoring coloring) {
    if (!actual_value) return std::nullopt;
    if (core::is_version_match(target_value, actual_value)) {
        if (coloring.runtime_mode) return colored(GREEN_BG, *actual_value);
        return colored(coloring.is_pending ? YELLOW_BG : GREEN_BG, *actual_value);
    }
    if (coloring.highlight_mismatch) return colored(RED_BG, *actual_value);
    return actual_value;
}

std::string component_display_name(std::string_view key) {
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
    return {get_formatted_versions(vt_device, FirmwareState::PRE_RUNNING),
            get_formatted_versions(vt_device, FirmwareState::PRE_PENDING),
            get_formatted_versions(vt_device, FirmwareState::POST_RUNNING),
            get_formatted_versions(vt_device, FirmwareState::POST_PENDING)};
}

}  // namespace kora_installer::utils::output
