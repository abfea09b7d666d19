// The --show-running-fw console report: per card the version each firmware component runs now and, for a
// card whose burned firmware waits for activation, the pending version beside it.
#pragma once

#include "kora_installer/utils/device/vt_device_fwd.hpp"

namespace kora_installer::utils::output {

// Every card gets all five component rows whatever its type; the pending column is decided per card.
void display_running_firmware_info(const device::VTDeviceList& vt_devices);

}  // namespace kora_installer::utils::output
