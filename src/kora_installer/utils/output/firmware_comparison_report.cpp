/*
 * Builds one comparison entry per card from its pre-install versions and the image bundle's
 * targets, then prints a grid per entry and the closing summary. The same entries feed the grids,
 * the summary and the exit status, so the three rest on one set of data. An empty target table
 * ends the run before any card is examined. The targets in the grids come from shown_targets,
 * while the verdicts come from device::analyze_device_versions on the same table.
 */
#include "kora_installer/utils/output/firmware_comparison_report.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/core/utils.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/output/report_console.hpp"
#include "kora_installer/utils/output/version_columns.hpp"

namespace kora_installer::utils::output {
namespace {

using device::FirmwareComponent;
using device::FirmwareState;

// (row label, component key); BMC and CEC carry the target keys' "_FW" here.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> COMPARISON_ROWS{{
    {"ATF", "atf"},
    {"UEFI", "uefi"},
    {"NIC_FW", "nic"},
    {"BMC_FW", "bmc"},
    {"CEC_FW", "cec"},
}};

// ATF and UEFI have one target for all card types, so their keys are fixed here and `type` matters
// only for the other components, where an empty result means there is no key to look up.
std::optional<std::string> shown_target_key(FirmwareComponent component, device::DeviceType type) {
    if (component == FirmwareComponent::ATF) return "SHARED_ATF";
    if (component == FirmwareComponent::UEFI) return "SHARED_UEFI";
    return device::get_target_fw_key(component, type);
}

// Stores a value for every key in device::component_specs, so a missing target becomes a visible
// cell. The grid later reads these values with at(), which means each key in COMPARISON_ROWS must
// also occur in component_specs.
FormattedVersions shown_targets(const device::VTDevice& device, const firmware::TargetVersions& table) {
    FormattedVersions targets;
    for (const auto& [key, component] : device::component_specs) {
        const std::optional<std::string> target_key = shown_target_key(component, device.device_type());
        const std::string* target = target_key ? table.get(*target_key) : nullptr;
        targets.set(std::string(key), target ? *target : std::string(core::NOT_AVAILABLE));
    }
    return targets;
}

}  // namespace

std::vector<FirmwareComparisonEntry> _collect_firmware_comparison_data(
    const device::VTDeviceList& vt_devices) {
    // One table serves the whole loop, so the targets shown for a card and the verdict on it
    // cannot come from different states of the global table.
    const firmware::TargetVersions table = firmware::get_target_fw_versions();
    std::vector<FirmwareComparisonEntry> entries;
    for (const auto& device : vt_devices) {
        FirmwareComparisonEntry entry{
            .device = device,
            .running_versions = get_formatted_versions(*device, FirmwareState::PRE_RUNNING),
            .pending_versions = get_formatted_versions(*device, FirmwareState::PRE_PENDING),
            .target_versions = shown_targets(*device, table),
            .has_pending = false,
            .comparison_result = std::nullopt,
        };
        // Set after construction because the test needs both version sets already stored in the
        // entry.
        entry.has_pending = has_real_pending_version(entry.running_versions, entry.pending_versions);
        entry.comparison_result = device::analyze_device_versions(device, table, {.compare_mode = true});
        entries.push_back(std::move(entry));
    }
    return entries;
}

int display_firmware_comparison(const device::VTDeviceList& vt_devices) {
    if (firmware::TARGET_FW_VERSIONS.empty()) {
        print("ERROR: No target firmware version information available from the image bundle.");
        return 1;
    }
    print("\nFirmware Version Comparison:");
    print(EQUALS_RULE);

    const std::vector<FirmwareComparisonEntry> entries = _collect_firmware_comparison_data(vt_devices);
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const FirmwareComparisonEntry& entry = entries[index];
        if (index > 0) print("\n" + DASH_RULE + "\n");
        print(device_heading(*entry.device));
        std::vector<TableRow> rows;
        for (const auto& [label, key_view] : COMPARISON_ROWS) {
            const std::string key(key_view);
            TableRow row{std::string(label), entry.running_versions.at(key)};
            // The pending cell goes between running and target, under the same has_pending test
            // that picks the header below. A card with a pending version has four cells in every
            // row and four headings, any other card three of each; changing one test alone would
            // shift the columns.
            if (entry.has_pending)
                row.push_back(pending_cell(entry.running_versions, entry.pending_versions, key));
            row.push_back(entry.target_versions.at(key));
            rows.push_back(std::move(row));
        }
        if (entry.has_pending) {
            print_report_grid(rows, {"Component", "Current Version (Running)", "Current Version (Pending)",
                                     "Image Version (Offline)"});
        } else {
            print_report_grid(rows, {"Component", "Current Version (Running)", "Image Version (Offline)"});
        }
    }

    display_firmware_comparison_summary(entries);
    device::DeviceComparisonResults results;
    // Cards without a result are skipped here as they are in the summary, so they have no part in
    // the exit status.
    for (const auto& entry : entries) {
        if (entry.comparison_result) results.push_back(*entry.comparison_result);
    }
    return device::determine_exit_code(results);
}

}  // namespace kora_installer::utils::output
