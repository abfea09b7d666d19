/*
 * Collects the NIC and MISOC versions of a card before installation and stores them in its
 * firmware record. NIC versions come from a register read where the card type has one, and
 * otherwise from the text map on the device, which has to be filled beforehand because nothing
 * here runs the query. Both classes read that map through one function, so "N/A" means the same to
 * both.
 */
#include "kora_installer/utils/device/firmware_operations.hpp"

#include "kora_installer/utils/device/register_access.hpp"

namespace kora_installer::utils::device {
namespace {

constexpr FirmwareComponent kMisocComponents[] = {FirmwareComponent::ATF, FirmwareComponent::UEFI,
                                                  FirmwareComponent::BMC, FirmwareComponent::CEC};

std::string map_value(const IgnisDict& ignis_dict, const std::string& key) {
    const auto* found = ignis_dict.get(key);
    return found ? *found : "N/A";
}

}  // namespace

std::string nic_fw_from_ignis(const IgnisDict& ignis_dict, bool query_pending) {
    if (ignis_dict.contains("FW Version(Running)"))
        return map_value(ignis_dict, query_pending ? "FW Version" : "FW Version(Running)");
    return query_pending ? "N/A" : map_value(ignis_dict, "FW Version");
}

std::string FirmwareOperations::get_nic_fw_from_ignis(bool query_pending) const {
    return nic_fw_from_ignis(device.ignis_dict, query_pending);
}

void FirmwareOperations::set_pre_install_firmware_versions() {
    const auto phase = InstallationPhase::PRE_INSTALL;
    const auto nic_version = [&](bool pending) -> OptionalText {
        if (device_type() == DeviceType::VT4) return get_nic_fw_from_ignis(pending);
        auto version = RegisterOperations::get_mcqi_version(device, pending, phase);
        // The pending query falls back too: with no "FW Version(Running)" in the map it then
        // yields "N/A", so both NIC slots receive a text and not nullopt.
        if (!version || version->empty()) return get_nic_fw_from_ignis(pending);
        return version;
    };
    const auto running = nic_version(false);
    const auto pending = nic_version(true);
    device.firmware.set_version(FirmwareComponent::NIC, FirmwareState::PRE_RUNNING, running);
    device.firmware.set_version(FirmwareComponent::NIC, FirmwareState::PRE_PENDING, pending);

    if (device_type() == DeviceType::VT3) {
        for (const auto component : kMisocComponents) {
            // The text must equal a COMPONENT_LOOKUP key exactly; any other spelling prints an
            // error and stores nullopt.
            const std::string register_name(name(component));
            device.firmware.set_version(
                component, FirmwareState::PRE_RUNNING,
                RegisterOperations::get_misoc_version(device, register_name, false, phase));
            device.firmware.set_version(
                component, FirmwareState::PRE_PENDING,
                RegisterOperations::get_misoc_version(device, register_name, true, phase));
        }
    } else if (device_type() == DeviceType::VT2) {
        for (const auto component : kMisocComponents)
            device.firmware.set_version(component, FirmwareState::PRE_RUNNING, "N/A");
    }
}

// Turns the "N/A" text into nullopt, so a caller can test for absence without knowing the
// placeholder.
OptionalText VTDevice::_get_nic_fw_from_ignis(bool query_pending) const {
    std::string version = nic_fw_from_ignis(ignis_dict, query_pending);
    if (version == "N/A") return std::nullopt;
    return version;
}

}  // namespace kora_installer::utils::device
