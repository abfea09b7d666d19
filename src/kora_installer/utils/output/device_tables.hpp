// The tables that show the selected cards before an operation starts, and the target versions of an image
// bundle: one static printer each in DeviceDisplayManager, with the module-level names the driver calls.
#pragma once

#include <optional>
#include <string>

#include "kora_installer/utils/device/vt_device_fwd.hpp"
#include "kora_installer/utils/firmware/target_fw_versions.hpp"

namespace kora_installer::utils::output {

inline constexpr const char* DEFAULT_TABLE_STAGE = "Pre Upgrade";

class DeviceDisplayManager {
  public:
    DeviceDisplayManager() = delete;

    // Identity, mode and privileged state; an absent or empty value shows "N/A".
    static void display_basic_info(const device::VTDeviceList& devices);
    // The activation-only mode's cards with their running and pending NIC firmware; only an absent value
    // shows "N/A", an empty text stays an empty cell.
    static void display_activation_info(const device::VTDeviceList& devices);
    // The cards about to be installed, with every component's running version from before the install
    // whatever `stage` names; nothing at all for no card.
    static void display_full_info(const device::VTDeviceList& devices,
                                  const std::string& stage = DEFAULT_TABLE_STAGE);
    // One row per component of the target table, the Ventaro-2 and Ventaro-3 versions side by side.
    static void display_target_firmware_versions(const firmware::TargetVersions& target_versions);
};

void display_vt_device_basic_info(const device::VTDeviceList& vt_devices);
void display_vt_device_info_for_activation(const device::VTDeviceList& vt_devices);
void display_vt_device_full_info(const device::VTDeviceList& vt_devices,
                                 const std::string& stage = DEFAULT_TABLE_STAGE);
// Without a table, the process-wide target table as it stands at the call; an empty table given is
// shown as empty.
void display_target_image_firmware_versions(
    const std::optional<firmware::TargetVersions>& target_versions = std::nullopt);

}  // namespace kora_installer::utils::output
