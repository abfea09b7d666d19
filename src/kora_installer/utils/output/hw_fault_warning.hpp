// The warning block that lists the cards whose 3-port switch was found not responding.
#pragma once

#include "kora_installer/utils/device/vt_device_fwd.hpp"

namespace kora_installer::utils::output {

// Prints the block for the flagged cards of the list, numbered in list order; nothing when none is
// flagged.
void display_hw_fault_warning(const device::VTDeviceList& vt_devices);

}  // namespace kora_installer::utils::output
