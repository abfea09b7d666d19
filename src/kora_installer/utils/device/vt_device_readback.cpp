// The card object's read-back of its firmware versions after an install.
#include "kora_installer/utils/core/utils.hpp"
#include "kora_installer/utils/device/device_properties.hpp"
#include "kora_installer/utils/device/register_access.hpp"
#include "kora_installer/utils/device/vt_device.hpp"

namespace kora_installer::utils::device {

void VTDevice::_update_post_installation_fw_versions() {
    // The burning tool's map is the NIC's fallback. Read before the install, it shows the old image, so
    // when it cannot be read again the fallback gives nothing rather than a pre-install version.
    const bool map_is_current = DevicePropertiesManager(*this).populate_ignis_dict();
    if (device_type() != DeviceType::VT3) return;

    constexpr auto phase = InstallationPhase::POST_INSTALL;
    constexpr FirmwareComponent misoc_components[] = {FirmwareComponent::ATF, FirmwareComponent::UEFI,
                                                      FirmwareComponent::BMC, FirmwareComponent::CEC};
    const auto read_slots = [&](FirmwareState state, bool pending) {
        for (const auto component : misoc_components) {
            firmware.set_version(
                component, state,
                RegisterOperations::get_misoc_version(*this, name(component), pending, phase));
        }
        auto nic = RegisterOperations::get_mcqi_version(*this, pending, phase);
        if (!nic || nic->empty()) nic = map_is_current ? _get_nic_fw_from_ignis(pending) : std::nullopt;
        firmware.set_version(FirmwareComponent::NIC, state, nic);
    };
    read_slots(FirmwareState::POST_RUNNING, false);
    read_slots(FirmwareState::POST_PENDING, true);

    // Older card firmware reports these through MISOC unreliably, so they are not taken as read.
    if (core::has_limited_misoc_support(
            firmware.get_version(FirmwareComponent::ATF, FirmwareState::POST_RUNNING))) {
        for (const auto& [component, state] :
             {std::pair{FirmwareComponent::BMC, FirmwareState::POST_RUNNING},
              std::pair{FirmwareComponent::BMC, FirmwareState::POST_PENDING},
              std::pair{FirmwareComponent::CEC, FirmwareState::POST_RUNNING},
              std::pair{FirmwareComponent::CEC, FirmwareState::POST_PENDING},
              std::pair{FirmwareComponent::ATF, FirmwareState::POST_PENDING},
              std::pair{FirmwareComponent::UEFI, FirmwareState::POST_PENDING}}) {
            firmware.set_version(component, state, std::nullopt);
        }
    }
}

}  // namespace kora_installer::utils::device
