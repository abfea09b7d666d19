/*
 * Prints the version comparison for the burned cards and the closing counts of a NIC firmware
 * update. Both reports take their card lists from the caller and share the banner, card label and
 * version helpers. The first shows one grid per card and colours its pending version against the
 * target; the second works from list sizes and does not compare versions itself.
 */
#include "kora_installer/utils/output/nic_fw_update_report.hpp"

#include <string>

#include "kora_installer/utils/core/constants.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/core/utils.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/output/display.hpp"
#include "kora_installer/utils/output/report_console.hpp"

namespace kora_installer::utils::output {
namespace {

using device::FirmwareComponent;
using device::FirmwareState;

void print_banner(const std::string& title) {
    print("\n" + EQUALS_RULE);
    print(title);
    print(EQUALS_RULE);
}

// The parenthesis is deliberately left open: the verification report adds the card type before
// closing it, while the summary closes it at once. Any new caller has to add the ")" itself.
ConsoleLine card_label(const device::VTDevice& device) {
    return ConsoleLine()
        .foreign(device.vt_pci_address())
        .add(" (PSID: ")
        .foreign(core::format_value(device.psid()));
}

// Passing the result through format_value lets all version columns show a missing version in the
// same way.
std::string nic_version(const device::VTDevice& device, FirmwareState state) {
    return core::format_value(device.firmware.get_version(FirmwareComponent::NIC, state));
}

}  // namespace

void display_nic_fw_update_verification(const device::VTDeviceList& successful,
                                        const std::optional<std::string>& target_version) {
    const std::string target = core::format_value(target_version);
    print_banner("NIC FW UPDATE - POST INSTALLATION VERIFICATION");
    bool first = true;
    for (const device::VTDevicePtr& device : successful) {
        // The dashed rule goes between cards, so none follows the banner directly and a single
        // card gets none.
        if (!first) print("\n" + DASH_RULE);
        first = false;
        const std::string pending = nic_version(*device, FirmwareState::POST_PENDING);
        print(ConsoleLine("\nDevice: ")
                  .append(card_label(*device))
                  .add(", Type: ")
                  .foreign(core::to_upper_ascii(device->vt_type()))
                  .add(")"));
        // The target is used twice, as its own column and as the value the pending version is
        // compared with. The running version after the burn stays uncoloured because the burned
        // firmware activates at the next power cycle, so a difference there is expected.
        const std::vector<ReportRow> rows{
            {"NIC_FW", nic_version(*device, FirmwareState::PRE_RUNNING), target,
             nic_version(*device, FirmwareState::POST_RUNNING),
             coloured_cell(target, pending, CellColoring{.is_pending = true, .highlight_mismatch = true})}};
        print_report_grid(
            rows, {"Component", "Pre Upgrade", "Target", "Post Upgrade (Running)", "Post Upgrade (Pending)"});
    }
}

void display_nic_fw_update_summary(const device::VTDeviceList& devices,
                                   const device::VTDeviceList& successful, const device::VTDeviceList& failed,
                                   const device::VTDeviceList& verified_devices) {
    const std::size_t passed = verified_devices.size();
    // The comparison protects the unsigned subtraction: 5 successful and 3 verified give 2
    // mismatches, while more verified than successful gives 0 instead of wrapping to a huge
    // number.
    const std::size_t mismatched = successful.size() > passed ? successful.size() - passed : 0;
    print_banner("UPGRADE SUMMARY REPORT");
    print("Total Devices: " + std::to_string(devices.size()));
    print("[V] Upgrade Successful - Pending Activation: " + std::to_string(passed));
    // Failures and mismatches are mentioned only when there are some, whereas the success line
    // above is printed even for zero.
    if (!failed.empty()) {
        print("[X] Installation Failed: " + std::to_string(failed.size()));
        for (const device::VTDevicePtr& device : failed)
            print(ConsoleLine("      - ").append(card_label(*device)).add(")"));
    }
    if (mismatched > 0) print("[X] Verification Mismatch: " + std::to_string(mismatched));
    if (passed > 0) {
        print("\nNOTE: NIC FW has been burned but not activated.");
        print("  The pending FW will activate on next power cycle.");
    }
    print(EQUALS_RULE);
}

}  // namespace kora_installer::utils::output
