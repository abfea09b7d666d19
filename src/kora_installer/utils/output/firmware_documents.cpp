/*
 * Builds the running-firmware and comparison documents from the cards' pre-install versions and
 * passes them on to be rendered and saved. One component table drives the version and target
 * lookups, and one test decides whether a pending version is shown, so both documents treat a card
 * alike. The document-wide blocks are inserted first, then a section per card. In the comparison
 * document the analysis feeds only the "Summary" block, while the card sections are put together
 * directly from versions and targets.
 */
#include "kora_installer/utils/output/firmware_documents.hpp"

#include <array>
#include <string_view>

#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/core/utils.hpp"
#include "kora_installer/utils/device/comparison_analysis.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/output/export.hpp"
#include "kora_installer/utils/output/summary_block.hpp"

namespace kora_installer::utils::output {
namespace {

using device::FirmwareComponent;
using device::FirmwareState;

// Ties a document key to the component read from the card and to the way its target key is formed.
struct DocumentComponent {
    std::string_view key;
    FirmwareComponent component;
    // The target table's key: as it stands, or after the card type's upper-case text and "_".
    std::string_view target_key;
    bool per_card_type;
};

constexpr std::array<DocumentComponent, 5> DOCUMENT_COMPONENTS{{
    {"ATF", FirmwareComponent::ATF, "SHARED_ATF", false},
    {"UEFI", FirmwareComponent::UEFI, "SHARED_UEFI", false},
    {"NIC_FW", FirmwareComponent::NIC, "_NIC_FW", true},
    {"BMC", FirmwareComponent::BMC, "_BMC_FW", true},
    {"CEC", FirmwareComponent::CEC, "_CEC_FW", true},
}};

// Writes an entry for every row of the table, with a text in place of an absent version. Later
// lookups with at() and get<std::string>() depend on no key being left out.
YamlDocument versions_in(const device::VTDevice& device, FirmwareState state) {
    YamlDocument versions = YamlDocument::object();
    for (const DocumentComponent& entry : DOCUMENT_COMPONENTS)
        versions[std::string(entry.key)] =
            core::format_value(device.firmware.get_version(entry.component, state));
    return versions;
}

// The device function takes the pending version first and the running one second, the reverse of
// the order here. Both documents must hold `key` as a string.
bool counts_as_pending(const YamlDocument& running, const YamlDocument& pending, const std::string& key) {
    return device::is_real_pending_version(pending.at(key).get<std::string>(),
                                           running.at(key).get<std::string>());
}

std::string serial_key(const device::VTDevice& device) {
    return core::format_value(device.serial_number());
}

// Puts a card's current versions beside their targets without recording a verdict; whether they
// match is left to the reader or to the "Summary" block.
YamlDocument comparison_block(const device::VTDevice& device,
                              const firmware::TargetVersions& target_fw_versions) {
    YamlDocument block = _build_device_metadata(device);
    const YamlDocument running = _build_current_running_firmware_data(device);
    const YamlDocument pending = _build_pending_firmware_data(device);
    const std::string type = core::to_upper_ascii(device.vt_type());
    YamlDocument comparison = YamlDocument::object();
    for (const DocumentComponent& entry : DOCUMENT_COMPONENTS) {
        const std::string key(entry.key);
        // The suffixes start with an underscore, so the upper-cased card type can be put directly
        // in front: type "abc" with "_NIC_FW" gives "ABC_NIC_FW". Shared keys are used unchanged.
        const std::string target_key =
            entry.per_card_type ? type + std::string(entry.target_key) : std::string(entry.target_key);
        const std::string* target = target_fw_versions.get(target_key);
        // Without a target the component is left out altogether, even when its current version is
        // known.
        if (!target) continue;
        YamlDocument component = YamlDocument::object();
        // The field names depend on the pending test. Running "1.0" with a pending "1.1" that
        // counts gives "Current (Running)" and "Current (Pending)"; otherwise there is a single
        // "Current" and the pending version is not mentioned.
        if (counts_as_pending(running, pending, key)) {
            component["Current (Running)"] = running.at(key);
            component["Current (Pending)"] = pending.at(key);
        } else {
            component["Current"] = running.at(key);
        }
        component["Target"] = *target;
        comparison[key] = std::move(component);
    }
    block["Firmware_Comparison"] = std::move(comparison);
    return block;
}

}  // namespace

YamlDocument _build_current_running_firmware_data(const device::VTDevice& device) {
    return versions_in(device, FirmwareState::PRE_RUNNING);
}

YamlDocument _build_pending_firmware_data(const device::VTDevice& device) {
    return versions_in(device, FirmwareState::PRE_PENDING);
}

YamlDocument _build_device_running_fw_data(const device::VTDevice& device) {
    YamlDocument block = _build_device_metadata(device);
    const YamlDocument running = _build_current_running_firmware_data(device);
    const YamlDocument pending = _build_pending_firmware_data(device);

    YamlDocument pending_keys = YamlDocument::array();
    YamlDocument current = YamlDocument::object();
    // Both documents come from versions_in and so have the same keys, which is why pending.at(key)
    // can follow the keys of `running`.
    for (const auto& [key, running_version] : running.items()) {
        if (counts_as_pending(running, pending, key)) {
            pending_keys.push_back(key);
            current[key + " (Running)"] = running_version;
            current[key + " (Pending)"] = pending.at(key);
        } else {
            current[key] = running_version;
        }
    }
    // With nothing pending the field is the boolean false and not an empty list, so whoever reads
    // the document has to expect either type.
    block["Pending_versions"] = pending_keys.empty() ? YamlDocument(false) : pending_keys;
    block["Current_Firmware"] = std::move(current);
    return block;
}

YamlDocument build_running_firmware_document(const device::VTDeviceList& vt_devices) {
    YamlDocument document = YamlDocument::object();
    document["Devices"] = _build_device_list_generic(vt_devices);
    for (const auto& device : vt_devices)
        document[serial_key(*device)] = _build_device_running_fw_data(*device);
    return document;
}

YamlDocument build_firmware_comparison_document(const device::VTDeviceList& vt_devices,
                                                const firmware::TargetVersions& target_fw_versions) {
    // Every card is analysed before the document is started, because "Summary" covers the whole
    // list and is inserted first.
    device::DeviceComparisonResults results;
    for (const auto& device : vt_devices)
        results.push_back(
            device::analyze_device_versions(device, target_fw_versions, {.compare_mode = true}));

    YamlDocument document = YamlDocument::object();
    document["Summary"] = _build_summary_yaml(device::build_comparison_summary(results));
    document["Devices"] = _build_device_list_generic(vt_devices);
    for (const auto& device : vt_devices)
        document[serial_key(*device)] = comparison_block(*device, target_fw_versions);
    return document;
}

// The document is built and rendered in full before the save begins, so an exception while
// building it leaves no file behind.
void export_running_fw_to_yaml(const device::VTDeviceList& vt_devices,
                               const std::optional<std::string>& export_dir) {
    _save_yaml_to_files(_convert_to_yaml(build_running_firmware_document(vt_devices)), "running_firmware",
                        export_dir);
}

void export_firmware_comparison_to_yaml(const device::VTDeviceList& vt_devices,
                                        const firmware::TargetVersions& target_fw_versions,
                                        const std::optional<std::string>& export_dir) {
    _save_yaml_to_files(_convert_to_yaml(build_firmware_comparison_document(vt_devices, target_fw_versions)),
                        "firmware_comparison", export_dir);
}

}  // namespace kora_installer::utils::output
