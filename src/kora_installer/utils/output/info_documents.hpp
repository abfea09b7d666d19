// The "target_firmware" and "kora_information" result documents.
#pragma once

#include <optional>
#include <string>

#include "kora_installer/utils/device/vt_device_fwd.hpp"
#include "kora_installer/utils/firmware/target_fw_versions.hpp"
#include "kora_installer/utils/output/kora_info_report.hpp"
#include "kora_installer/utils/output/yaml_writer.hpp"

namespace kora_installer::utils::output {

// "Target_Firmware_Versions": the table as it is, in its own order.
YamlDocument build_target_firmware_document(const firmware::TargetVersions& target_fw_versions);

// "Devices", then per card (keyed by serial number, "N/A" without one) its metadata block,
// "KORA_Information" (the document, or {} without one), "MIDV_Status" ("Success", "Failed", or "Failed -
// No data available" for a card that was not read) and, for a failed read with an error text,
// "MIDV_Error_Details".
YamlDocument build_kora_information_document(const device::VTDeviceList& vt_devices,
                                             const DeviceMidvData& device_midv_data);

// Without a table, or with an empty one, prints a warning and writes nothing.
void export_target_fw_to_yaml(const std::optional<firmware::TargetVersions>& target_fw_versions,
                              const std::optional<std::string>& export_dir = std::nullopt);
void export_kora_information_to_yaml(const device::VTDeviceList& vt_devices,
                                     const DeviceMidvData& device_midv_data,
                                     const std::optional<std::string>& export_dir = std::nullopt);

}  // namespace kora_installer::utils::output
