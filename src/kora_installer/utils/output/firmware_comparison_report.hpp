// The compare mode's console report: per card its running (and pending) versions beside the image
// bundle's targets, then the categorised summary; its result is the run's exit status.
#pragma once

#include <optional>
#include <vector>

#include "kora_installer/utils/device/comparison_analysis.hpp"
#include "kora_installer/utils/device/vt_device_fwd.hpp"
#include "kora_installer/utils/output/display.hpp"

namespace kora_installer::utils::output {

struct FirmwareComparisonEntry {
    device::VTDevicePtr device;
    FormattedVersions running_versions;  // the card's pre-install running versions
    FormattedVersions pending_versions;  // the card's pre-install pending versions
    // Component key to the target the report shows: "N/A" where the table lacks it or the card type has
    // no target key for the component.
    FormattedVersions target_versions;
    // Some component has a pending version that counts (device::is_real_pending_version).
    bool has_pending = false;
    std::optional<device::DeviceComparisonResult> comparison_result;
};

// One entry per card, in order, against the process-wide target table as it stands; prints nothing.
std::vector<FirmwareComparisonEntry> _collect_firmware_comparison_data(
    const device::VTDeviceList& vt_devices);

// Prints the report and its summary. 0 when every compared component matches (through a pending version
// too), 1 when a card mismatches or the target table is empty, 2 when nothing mismatches but a version
// or a target is missing.
int display_firmware_comparison(const device::VTDeviceList& vt_devices);

// The counts per category and, category by category, the cards with the components that put them there.
// Entries without a comparison result are left out; nothing is printed when none has one.
void display_firmware_comparison_summary(const std::vector<FirmwareComparisonEntry>& devices_data);

}  // namespace kora_installer::utils::output
