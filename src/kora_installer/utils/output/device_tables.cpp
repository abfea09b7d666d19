/*
 * Builds the device tables the installer prints, one row per card in the order of the list. Each
 * printer deals with an empty list first, collects its rows and hands them with their headers to
 * print_report_grid; cells and headers pair up by position, so a new column has to be added to
 * both. The free functions at the end only forward to the class. The tables differ in how they
 * treat missing values: one maps absent and empty text to the not-available mark, one leaves that
 * to format_value, and one passes the card's fields on unchanged.
 */
#include "kora_installer/utils/output/device_tables.hpp"

#include <string_view>

#include "kora_installer/utils/core/utils.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/output/report_console.hpp"

namespace kora_installer::utils::output {
namespace {

using device::FirmwareComponent;
using device::FirmwareState;

constexpr std::string_view NO_DEVICES = "No Ventaro devices found.";

// The basic table's rule: an empty text reads as missing too.
Cell or_not_available(const std::optional<std::string>& value) {
    if (!value || value->empty()) return std::string(core::NOT_AVAILABLE);
    return value;
}

}  // namespace

void DeviceDisplayManager::display_basic_info(const device::VTDeviceList& devices) {
    if (devices.empty()) {
        print(NO_DEVICES);
        return;
    }
    std::vector<TableRow> rows;
    for (const auto& device : devices) {
        // The PCI address goes in as it is, without the fallback the other cells get.
        rows.push_back({or_not_available(device->psid()), or_not_available(device->part_number()),
                        or_not_available(device->serial_number()), device->vt_pci_address(),
                        or_not_available(device->mode()),
                        or_not_available(device->nic_fw_privileged_state())});
    }
    print_report_grid(rows, {"PSID", "Part Number", "Serial Number", "PCI Address", "Mode", "Privileged"});
}

void DeviceDisplayManager::display_activation_info(const device::VTDeviceList& devices) {
    if (devices.empty()) {
        print(NO_DEVICES);
        return;
    }
    std::vector<TableRow> rows;
    for (const auto& device : devices) {
        const std::string running =
            device->firmware.get_version(FirmwareComponent::NIC, FirmwareState::PRE_RUNNING);
        const std::string pending =
            device->firmware.get_version(FirmwareComponent::NIC, FirmwareState::PRE_PENDING);
        // The label is VT plus the last character of the card type, so a type ending in 3 shows as
        // VT3; back() needs that type to be non-empty.
        rows.push_back({"VT" + std::string(1, device->vt_type().back()), device->vt_pci_address(),
                        core::format_value(device->psid()), core::format_value(device->mode()),
                        core::format_value(device->tbus_device()), core::format_value(device->part_number()),
                        core::format_value(device->serial_number()), running, pending});
    }
    print_report_grid(rows, {"Device", "PCI Address", "PSID", "Mode", "TBUS", "Part Number", "Serial Number",
                             "Running NIC FW", "Pending NIC FW"});
}

void DeviceDisplayManager::display_full_info(const device::VTDeviceList& devices, const std::string& stage) {
    if (devices.empty()) return;
    std::vector<std::string> headers{"PSID",     "Part Num", "Serial Num", "PCI Addr",
                                     "TBUS Dev", "Mode",     "Privileged"};
    // Each name starts with a blank because it is joined straight to the stage: "Pre Upgrade"
    // gives "Pre Upgrade ATF".
    for (const char* component : {" ATF", " UEFI", " NIC-FW", " BMC", " CEC"})
        headers.push_back(stage + component);
    std::vector<TableRow> rows;
    for (const auto& device : devices) {
        TableRow row{device->psid(),
                     device->part_number(),
                     device->serial_number(),
                     device->vt_pci_address(),
                     device->tbus_device(),
                     device->mode(),
                     device->nic_fw_privileged_state()};
        // enum_members has to yield the components in the order of the five headers above, or
        // versions land under the wrong heading; a new enumerator needs a header too.
        for (const FirmwareComponent component : device::enum_members<FirmwareComponent>())
            row.push_back(device->firmware.get_version(component, FirmwareState::PRE_RUNNING));
        rows.push_back(std::move(row));
    }
    // Two cards give a line break and then "2 VT DPUs:".
    std::string title("\n");
    title += std::to_string(devices.size());
    title += " VT DPUs:";
    print(title);
    print_report_grid(rows, headers);
}

void display_vt_device_basic_info(const device::VTDeviceList& vt_devices) {
    DeviceDisplayManager::display_basic_info(vt_devices);
}

void display_vt_device_info_for_activation(const device::VTDeviceList& vt_devices) {
    DeviceDisplayManager::display_activation_info(vt_devices);
}

void display_vt_device_full_info(const device::VTDeviceList& vt_devices, const std::string& stage) {
    DeviceDisplayManager::display_full_info(vt_devices, stage);
}

}  // namespace kora_installer::utils::output
