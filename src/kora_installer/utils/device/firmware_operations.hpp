// The versions a card runs and holds pending before anything is installed, read into the pre-install
// slots of its firmware record: the NIC firmware from the MCQI register with the burning tool's query as
// the fallback (the query alone on VT4 cards), and on VT3 cards ATF, UEFI, BMC and CEC from MISOC.
#pragma once

#include <string>

#include "kora_installer/utils/device/vt_device.hpp"

namespace kora_installer::utils::device {

// The NIC version that the burning tool's query shows. With "FW Version(Running)" in the map a burned
// image waits: that key is the running version and "FW Version" the pending one; without it "FW Version"
// runs and nothing is pending. "N/A" where the map does not show the version.
std::string nic_fw_from_ignis(const IgnisDict& ignis_dict, bool query_pending = false);

// Works on one card it does not own; cheap to make for every call.
class FirmwareOperations {
  public:
    explicit FirmwareOperations(VTDevice& device) : device(device) {}

    VTDevice& device;

    DeviceType device_type() const { return device.device_type(); }

    // From the card's ignis_dict as it stands; runs nothing.
    std::string get_nic_fw_from_ignis(bool query_pending = false) const;

    // Fills the PRE_RUNNING and PRE_PENDING slots; the register reads log their own runs and failures.
    void set_pre_install_firmware_versions();
};

}  // namespace kora_installer::utils::device
