// The two console reports of the in-band NIC firmware update: per burned card its NIC versions before
// and after the burn against the package's version, then the run's counts with the note that the burned
// firmware waits for the next power cycle.
#pragma once

#include <optional>
#include <string>

#include "kora_installer/utils/device/vt_device_fwd.hpp"

namespace kora_installer::utils::output {

// `successful`: the cards whose burn completed, in burn order; `target_version`: the package's NIC
// version ("N/A" in the table when absent). The pending cell is yellow when it matches, else red.
void display_nic_fw_update_verification(const device::VTDeviceList& successful,
                                        const std::optional<std::string>& target_version);

// `verified_devices`: the cards of `successful` that the caller found at the package's version.
void display_nic_fw_update_summary(const device::VTDeviceList& devices,
                                   const device::VTDeviceList& successful, const device::VTDeviceList& failed,
                                   const device::VTDeviceList& verified_devices);

}  // namespace kora_installer::utils::output
