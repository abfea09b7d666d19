// Activation only: firmware already burned on the cards is activated on every selected card at once,
// without a bundle.
#pragma once

#include "kora_installer/cli/args.hpp"
#include "kora_installer/utils/device/device_validation.hpp"
#include "kora_installer/utils/device/vt_device_fwd.hpp"

namespace kora_installer {

// Takes over from the card selection with the cards that passed it and those it rejected for an error;
// ends the run with 0 (all activated, or nothing pending) or 1 (a card failed). A rejected card whose
// burned firmware waits for activation counts as a card whose activation failed.
[[noreturn]] void run_activation_only_mode(const cli::Args& args,
                                           utils::device::VTDeviceList vt_devices_upgrade_candidate,
                                           const utils::device::RejectedCards& rejected_vt_devices);

}  // namespace kora_installer
