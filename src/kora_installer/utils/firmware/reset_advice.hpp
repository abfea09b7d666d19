// After an install: which cards need a reset to activate their new firmware and why, the one reset
// advised for all of them, and the report that prints it with the commands to run. Nothing is reset:
// the commands are advice for the administrator. The decision is kept for the upgrade results document
// (store_reset_analysis), so the advice runs before that document is written.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kora_installer/utils/device/comparison_analysis.hpp"
#include "kora_installer/utils/device/vt_device_fwd.hpp"
#include "kora_installer/utils/firmware/reset_manager.hpp"

namespace kora_installer::utils::firmware {

struct ResetRequirements {
    PoolResetStrategy strategy;
    // One entry per card needing a reset: "Pending ATF, NIC_FW", "MFRL pci_rescan_required=1", both
    // joined by " and ", or "Unknown requirement".
    DeviceReasons device_reasons;
    // The cards whose pending components include the BMC, in the order of the results.
    std::vector<std::string> bmc_pending_addresses;
};

// The cards with a pending version, and the cards whose firmware reset register (MFRL, read once per
// card of `vt_devices`, logged in the card's folder) asks for a PCI rescan. One such register puts the
// whole pool on the system-level reset; otherwise the pool strategy decides. Absent when no card needs a
// reset. A register that cannot be read counts as not asking.
std::optional<ResetRequirements> analyze_reset_requirements(
    const device::DeviceComparisonResults& comparison_results, const device::VTDeviceList& vt_devices);

// The analysis, kept in the reset analysis storage (cleared when no card needs a reset, before anything
// is printed), then the "FIRMWARE ACTIVATION REQUIRED" report. Prints nothing when no card needs a reset.
void display_reset_recommendations(const device::DeviceComparisonResults& devices_analysis,
                                   const device::VTDeviceList& vt_devices);

}  // namespace kora_installer::utils::firmware
