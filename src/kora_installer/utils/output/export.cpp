/*
 * Renders a result document as YAML text and writes that text under a timestamped name, first to
 * the log directory and then to an optional export directory. Saving takes finished text, so both
 * copies hold the same content. The identity block built here is the base to which the per-card
 * sections of the firmware documents add their own fields.
 */
#include "kora_installer/utils/output/export.hpp"

#include <filesystem>

#include "kora_installer/utils/core/atomic_file.hpp"
#include "kora_installer/utils/core/utils.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/infrastructure/logging_utils.hpp"

namespace kora_installer::utils::output {

std::string _convert_to_yaml(const YamlDocument& yaml_data) {
    return write_yaml(yaml_data, YamlWriteStyle{.bare_pci_addresses = true});
}

void _save_yaml_to_files(const std::string& yaml_content, const std::string& filename_prefix,
                         const std::optional<std::string>& export_dir) {
    // The name is built once, so both copies carry the same timestamp even if the clock moves on
    // between the two writes.
    const std::string filename = filename_prefix + "_" + infrastructure::local_timestamp() + ".yaml";
    const std::filesystem::path log_path = std::filesystem::path(infrastructure::get_log_dir()) / filename;
    if (const auto error = core::write_file_atomically(log_path.string(), yaml_content)) {
        infrastructure::print("ERROR: Failed to save " + filename_prefix +
                              " YAML to log directory: " + *error);
    }
    if (!export_dir || export_dir->empty()) return;
    const std::filesystem::path export_path = std::filesystem::path(*export_dir) / filename;
    if (const auto error = core::write_file_atomically(export_path.string(), yaml_content)) {
        infrastructure::print("ERROR: Failed to save " + filename_prefix + " YAML to export directory " +
                              *export_dir + ": " + *error);
    }
}

YamlDocument _build_device_metadata(const device::VTDevice& device) {
    YamlDocument block = YamlDocument::object();
    block["PSID"] = core::format_value(device.psid());
    block["Part_Number"] = core::format_value(device.part_number());
    block["PCI_Address"] = device.vt_pci_address();
    block["TBUS"] = core::format_value(device.tbus_device());
    block["Mode"] = core::format_value(device.mode());
    // Only the exact text "DISABLED" turns into "ENABLED"; a state of "ENABLED" or any other text
    // gives "DISABLED".
    block["Zero_Trust"] = device.nic_fw_privileged_state() == "DISABLED" ? "ENABLED" : "DISABLED";
    return block;
}

}  // namespace kora_installer::utils::output
