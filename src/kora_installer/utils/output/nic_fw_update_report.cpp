#include "kora_installer/utils/output/nic_fw_update_report.hpp"

#include <string>

#include "kora_installer/utils/core/constants.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/core/utils.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/output/display.hpp"
#include "kora_installer/utils/output/text_table.hpp"

namespace kora_installer::utils::output {
namespace {

using device::FirmwareComponent;
using device::FirmwareState;
using infrastructure::print;

const std::string kEqualsRule(core::CONST_SEPERATOR_LENGTH, '=');
const std::string kDashRule(core::CONST_SEPERATOR_LENGTH, '-');

void print_banner(const std::string& title) {
    print("\n" + kEqualsRule);
    print(title);
    print(kEqualsRule);
}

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
        if (!first) print("\n" + kDashRule);
        first = false;
        const std::string pending = nic_version(*device, FirmwareState::POST_PENDING);
        const auto colored =
            color_if_match(target, pending, CellColoring{.is_pending = true, .highlight_mismatch = true});
        print("\nDevice: " + device->vt_pci_address() + " (PSID: " + core::format_value(device->psid()) +
              ", Type: " + core::to_upper_ascii(device->vt_type()) + ")");
        const std::vector<TableRow> rows{{"NIC_FW", nic_version(*device, FirmwareState::PRE_RUNNING), target,
                                          nic_version(*device, FirmwareState::POST_RUNNING), colored}};
        print(
            format_grid(rows, std::vector<std::string>{"Component", "Pre Upgrade", "Target",
                                                       "Post Upgrade (Running)", "Post Upgrade (Pending)"}));
    }
}

void display_nic_fw_update_summary(const device::VTDeviceList& devices,
                                   const device::VTDeviceList& successful, const device::VTDeviceList& failed,
                                   const device::VTDeviceList& verified_devices) {
    const std::size_t passed = verified_devices.size();
    const std::size_t mismatched = successful.size() > passed ? successful.size() - passed : 0;
    print_banner("UPGRADE SUMMARY REPORT");
    print("Total Devices: " + std::to_string(devices.size()));
    print("[V] Upgrade Successful - Pending Activation: " + std::to_string(passed));
    if (!failed.empty()) {
        print("[X] Installation Failed: " + std::to_string(failed.size()));
        for (const device::VTDevicePtr& device : failed)
            print("      - " + device->vt_pci_address() + " (PSID: " + core::format_value(device->psid()) +
                  ")");
    }
    if (mismatched > 0) print("[X] Verification Mismatch: " + std::to_string(mismatched));
    if (passed > 0) {
        print("\nNOTE: NIC FW has been burned but not activated.");
        print("  The pending FW will activate on next power cycle.");
    }
    print(kEqualsRule);
}

}  // namespace kora_installer::utils::output
