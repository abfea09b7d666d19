/*
 * Prepares one image in a temporary directory, burns it onto the cards in turn, then judges the
 * burned cards by the pending version they report. Preparation comes first because every burn
 * needs the image path it yields, and the final judgement needs its target version. The later
 * steps share state through the device objects: after a successful burn the card's versions go
 * into its POST slots, and the verification pass reads them there without querying the card again.
 * A failed burn is recorded and the loop moves on to the next card.
 */
#include "kora_installer/utils/firmware/nic_fw_updater.hpp"

#include <string>

#include "kora_installer/utils/core/temporary_directory.hpp"
#include "kora_installer/utils/core/utils.hpp"
#include "kora_installer/utils/device/device_properties.hpp"
#include "kora_installer/utils/device/firmware_operations.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/firmware/pldm_parser.hpp"
#include "kora_installer/utils/firmware/target_fw_versions.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/output/nic_fw_update_report.hpp"

namespace kora_installer::utils::firmware {
namespace {

using device::FirmwareComponent;
using device::FirmwareState;
using infrastructure::ConsoleLine;
using infrastructure::print;

std::string post_version(const device::VTDevice& device, FirmwareState state) {
    return device.firmware.get_version(FirmwareComponent::NIC, state);
}

}  // namespace

// The query has to run before the two lookups, which pick the running (false) and the pending
// (true) version out of its result.
void _refresh_device_fw_versions(device::VTDevice& device) {
    device::DevicePropertiesManager properties(device);
    std::optional<std::string> running;
    std::optional<std::string> pending;
    // A failed query leaves the map of before the burn in place; its versions say nothing of the burn, so
    // the card's versions after it stay unknown.
    if (properties.populate_ignis_dict()) {
        const device::FirmwareOperations operations(device);
        running = operations.get_nic_fw_from_ignis(false);
        pending = operations.get_nic_fw_from_ignis(true);
    }
    // Both slots are written on either path; after a failed query they are given empty optionals.
    device.firmware.set_version(FirmwareComponent::NIC, FirmwareState::POST_RUNNING, running);
    device.firmware.set_version(FirmwareComponent::NIC, FirmwareState::POST_PENDING, pending);
}

bool update_single_device(device::VTDevice& device, const std::string& fw_image_path,
                          const NicBurnLimits& limits) {
    const auto [ok, message] = burn_nic_fw(device, fw_image_path, limits);
    const ConsoleLine address = ConsoleLine("  [").foreign(device.vt_pci_address()).add("] ");
    // A failed burn returns before the refresh, so the POST slots of that card are not touched
    // here.
    if (!ok) {
        print(ConsoleLine(address).add("ERROR: ").foreign_lines(message));
        return false;
    }
    _refresh_device_fw_versions(device);
    print(ConsoleLine(address)
              .add("Running FW: ")
              .foreign(core::format_value(post_version(device, FirmwareState::POST_RUNNING)))
              .add(" | Pending FW: ")
              .foreign(core::format_value(post_version(device, FirmwareState::POST_PENDING))));
    return true;
}

bool is_nic_burn_verified(const std::optional<std::string>& pending_version,
                          const std::string& target_version) {
    // The pending version may come from a slot as plain text, so an empty string and the "N/A"
    // text have to be ruled out as well as an empty optional.
    if (!pending_version || pending_version->empty() || *pending_version == core::NOT_AVAILABLE) return false;
    if (target_version.empty()) return false;
    return core::is_version_match(target_version, pending_version);
}

std::pair<bool, device::VTDeviceList> nic_fw_update_orchestration(const device::VTDeviceList& devices,
                                                                  const std::string& pldm_path,
                                                                  const NicBurnLimits& limits) {
    // Removed with the image on every way out, an error or an interrupt included.
    const core::TemporaryDirectory temp_dir("nic_fw_update_");
    const auto [fw_image_path, target_version] = extract_nic_fw_from_pldm(pldm_path, temp_dir.path());
    print(ConsoleLine("\nTarget NIC FW version: ").foreign(target_version));
    const auto target_key = device::get_target_fw_key(FirmwareComponent::NIC, device::DeviceType::VT4);
    TARGET_FW_VERSIONS.set(*target_key, target_version);

    // The signature goes into the extracted copy once, before the loop, so all cards get the same
    // bytes. If it cannot be written, the function returns false with an empty list before any
    // card has been burned.
    if (_image_needs_magic_pattern(fw_image_path)) {
        const auto [injected, message] = inject_magic_pattern(fw_image_path);
        if (!injected) {
            print("ERROR: Failed to prepare NIC FW image: " + message);
            return {false, {}};
        }
    }

    print("\nUpdating NIC FW on " + std::to_string(devices.size()) + " device(s)...\n");
    device::VTDeviceList successful_devices;
    device::VTDeviceList failed_devices;
    for (const device::VTDevicePtr& device : devices) {
        print(ConsoleLine("--- Device ")
                  .foreign(device->vt_pci_address())
                  .add(" (PSID: ")
                  .foreign(core::format_value(device->psid()))
                  .add(", Mode: ")
                  .foreign(core::format_value(device->mode()))
                  .add(") ---"));
        if (update_single_device(*device, fw_image_path, limits)) {
            successful_devices.push_back(device);
        } else {
            failed_devices.push_back(device);
        }
        print();
    }

    device::VTDeviceList verified_devices;
    // Only burned cards are examined, so the verified list is always a part of the successful one.
    // The lists hold pointers to the same devices, which is why the versions stored during the
    // loop are visible here.
    for (const device::VTDevicePtr& device : successful_devices) {
        const std::string pending = post_version(*device, FirmwareState::POST_PENDING);
        if (is_nic_burn_verified(pending, target_version)) verified_devices.push_back(device);
    }
    output::display_nic_fw_update_verification(successful_devices, target_version);
    output::display_nic_fw_update_summary(devices, successful_devices, failed_devices, verified_devices);
    // The flag compares against all requested cards, not just the burned ones: with 3 cards, 2
    // burned and 1 verified, the result is false with the 2 burned cards. An empty device list
    // gives true, as 0 equals 0.
    return {verified_devices.size() == devices.size(), successful_devices};
}

}  // namespace kora_installer::utils::firmware
