// The result documents of the in-band modes: how each is rendered and where it is saved.
#pragma once

#include <optional>
#include <string>

#include "kora_installer/utils/device/vt_device_fwd.hpp"
#include "kora_installer/utils/output/yaml_writer.hpp"

namespace kora_installer::utils::output {

// The document as YAML text (see yaml_writer.hpp), full PCI addresses written bare.
std::string _convert_to_yaml(const YamlDocument& yaml_data);

// Saves the text as "<filename_prefix>_<YYYYmmdd_HHMMSS>.yaml" in the run's log directory and, when
// `export_dir` is given and not empty, under the same name there. Each copy is replaced whole or not at
// all. A failure prints one "ERROR: Failed to save ..." line per copy and is not thrown; the export copy
// is tried whatever became of the first one.
void _save_yaml_to_files(const std::string& yaml_content, const std::string& filename_prefix,
                         const std::optional<std::string>& export_dir = std::nullopt);

// The identity block that opens every card's section: "PSID", "Part_Number", "PCI_Address", "TBUS",
// "Mode" and "Zero_Trust", absent values as "N/A" except the address, which is always the card's own.
// Zero trust is the inverse of the NIC firmware's privileged state: "ENABLED" only for a card whose
// state is "DISABLED".
YamlDocument _build_device_metadata(const device::VTDevice& device);

}  // namespace kora_installer::utils::output
