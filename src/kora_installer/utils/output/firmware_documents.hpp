// The "running_firmware" and "firmware_comparison" result documents. Components are keyed "ATF", "UEFI",
// "NIC_FW", "BMC", "CEC", all five in this order whatever the card type; cards are keyed by serial
// number ("N/A" without one), so cards sharing one share a section, the later card's.
#pragma once

#include <optional>
#include <string>

#include "kora_installer/utils/device/vt_device_fwd.hpp"
#include "kora_installer/utils/firmware/target_fw_versions.hpp"
#include "kora_installer/utils/output/yaml_writer.hpp"

namespace kora_installer::utils::output {

// Document component key to the card's pre-install running (pending) version, "N/A" where unknown.
YamlDocument _build_current_running_firmware_data(const device::VTDevice& device);
YamlDocument _build_pending_firmware_data(const device::VTDevice& device);

// The metadata block, "Pending_versions" (the components whose pending version counts, or false) and
// "Current_Firmware" (a component with a pending version as "<key> (Running)" and "<key> (Pending)").
YamlDocument _build_device_running_fw_data(const device::VTDevice& device);

// "Devices", then one running block per card.
YamlDocument build_running_firmware_document(const device::VTDeviceList& vt_devices);
// "Summary", "Devices", then per card its metadata block and "Firmware_Comparison": the components whose
// target key the table holds, each with its current version(s) and "Target".
YamlDocument build_firmware_comparison_document(const device::VTDeviceList& vt_devices,
                                                const firmware::TargetVersions& target_fw_versions);

// Save the documents in the run's log directory and, when given, in `export_dir`; a failed save is
// printed, never thrown.
void export_running_fw_to_yaml(const device::VTDeviceList& vt_devices,
                               const std::optional<std::string>& export_dir = std::nullopt);
void export_firmware_comparison_to_yaml(const device::VTDeviceList& vt_devices,
                                        const firmware::TargetVersions& target_fw_versions,
                                        const std::optional<std::string>& export_dir = std::nullopt);

}  // namespace kora_installer::utils::output
