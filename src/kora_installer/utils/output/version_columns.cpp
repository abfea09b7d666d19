/*
 * Decides from a card's running and pending versions which pending ones are shown, and builds the
 * card's heading. Both pending functions put the same question to the same predicate, so when
 * has_real_pending_version returns false, pending_cell would give "N/A" for each of those
 * components and a report can drop the column without losing a version.
 */
#include "kora_installer/utils/output/version_columns.hpp"

#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/core/utils.hpp"
#include "kora_installer/utils/device/comparison_analysis.hpp"
#include "kora_installer/utils/device/vt_device.hpp"

namespace kora_installer::utils::output {

bool has_real_pending_version(const FormattedVersions& running_versions,
                              const FormattedVersions& pending_versions) {
    for (const auto& [key, pending] : pending_versions) {
        // The running map is expected to hold each key of the pending map.
        if (device::is_real_pending_version(pending, running_versions.at(key))) return true;
    }
    return false;
}

std::string pending_cell(const FormattedVersions& running_versions, const FormattedVersions& pending_versions,
                         const std::string& key) {
    const std::string& pending = pending_versions.at(key);
    return device::is_real_pending_version(pending, running_versions.at(key))
               ? pending
               : std::string(core::NOT_AVAILABLE);
}

infrastructure::ConsoleLine device_heading(const device::VTDevice& device) {
    return infrastructure::ConsoleLine("Device: ")
        .foreign(device.vt_pci_address())
        .add(" (PSID: ")
        .foreign(core::format_value(device.psid()))
        .add(", Type: " + core::to_upper_ascii(device.vt_type()) + ")");
}

}  // namespace kora_installer::utils::output
