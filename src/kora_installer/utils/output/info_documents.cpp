/*
 * Builds two result documents and hands them to the YAML export. The build functions only assemble
 * and return a document; the export functions turn it into text with _convert_to_yaml and pass
 * that to _save_yaml_to_files with a base name and the optional directory. Register reads are
 * matched to cards by PCI address, while the card blocks in the document are keyed by serial
 * number.
 */
#include "kora_installer/utils/output/info_documents.hpp"

#include "kora_installer/utils/core/utils.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/output/export.hpp"
#include "kora_installer/utils/output/summary_block.hpp"

namespace kora_installer::utils::output {

YamlDocument build_target_firmware_document(const firmware::TargetVersions& target_fw_versions) {
    YamlDocument versions = YamlDocument::object();
    for (const auto& [key, version] : target_fw_versions) versions[key] = version;
    YamlDocument document = YamlDocument::object();
    document["Target_Firmware_Versions"] = std::move(versions);
    return document;
}

YamlDocument build_kora_information_document(const device::VTDeviceList& vt_devices,
                                             const DeviceMidvData& device_midv_data) {
    YamlDocument document = YamlDocument::object();
    document["Devices"] = _build_device_list_generic(vt_devices);
    // The loop follows the card list, not the reads: a card without a read still gets a block, and
    // a read whose address belongs to no listed card is left out.
    for (const auto& device : vt_devices) {
        YamlDocument block = _build_device_metadata(*device);
        if (const device::MidvReadResult* read = device_midv_data.get(device->vt_pci_address())) {
            // An empty document counts as failed here, although display_kora_information counts it
            // among its successful extractions. A card that answered {} gets "Failed", and error
            // details only if its read also carries an error text.
            if (read->document && !read->document->empty()) {
                block["KORA_Information"] = *read->document;
                block["MIDV_Status"] = "Success";
            } else {
                block["KORA_Information"] = YamlDocument::object();
                block["MIDV_Status"] = "Failed";
                if (read->error && !read->error->empty()) block["MIDV_Error_Details"] = *read->error;
            }
        } else {
            block["KORA_Information"] = YamlDocument::object();
            block["MIDV_Status"] = "Failed - No data available";
        }
        document[core::format_value(device->serial_number())] = std::move(block);
    }
    return document;
}

void export_target_fw_to_yaml(const std::optional<firmware::TargetVersions>& target_fw_versions,
                              const std::optional<std::string>& export_dir) {
    // This return covers both an absent and an empty table, and the dereference below relies on
    // it.
    if (!target_fw_versions || target_fw_versions->empty()) {
        infrastructure::print("WARNING: No target firmware version information available to export.");
        return;
    }
    _save_yaml_to_files(_convert_to_yaml(build_target_firmware_document(*target_fw_versions)),
                        "target_firmware", export_dir);
}

void export_kora_information_to_yaml(const device::VTDeviceList& vt_devices,
                                     const DeviceMidvData& device_midv_data,
                                     const std::optional<std::string>& export_dir) {
    _save_yaml_to_files(_convert_to_yaml(build_kora_information_document(vt_devices, device_midv_data)),
                        "kora_information", export_dir);
}

}  // namespace kora_installer::utils::output
