// What the per-card version reports (running firmware, comparison) and their documents share: the one
// rule for a pending version worth a column, the pending cell, and the card's heading line.
#pragma once

#include <string>

#include "kora_installer/utils/infrastructure/console.hpp"

#include "kora_installer/utils/device/vt_device_fwd.hpp"
#include "kora_installer/utils/output/display.hpp"

namespace kora_installer::utils::output {

// Some component's pending version counts by device::is_real_pending_version, the comparison's own rule.
bool has_real_pending_version(const FormattedVersions& running_versions,
                              const FormattedVersions& pending_versions);

// The component's pending version when it counts, else "N/A".
std::string pending_cell(const FormattedVersions& running_versions, const FormattedVersions& pending_versions,
                         const std::string& key);

// "Device: <PCI address> (PSID: <PSID or N/A>, Type: VT3)".
infrastructure::ConsoleLine device_heading(const device::VTDevice& device);

}  // namespace kora_installer::utils::output
