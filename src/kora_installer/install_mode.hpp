// The end of a bundle install run: the selected cards' firmware state settled, the parallel install, the
// 3-port-switch fault scan, the verification against the bundle and the composed exit status.
#pragma once

#include "kora_installer/cli/args.hpp"
#include "kora_installer/utils/device/vt_device_fwd.hpp"

namespace kora_installer {

// Takes over from the card selection with the cards that passed it. `fetched_target_bundle_fw_versions`:
// the bundle's versions were read into the target table. Ends the run with 0, 1, 2, 101, 102, 201 or 202;
// an interrupt during the install ends it with core::Interrupted once every started install tool has ended.
[[noreturn]] void run_install_mode(const cli::Args& args,
                                   utils::device::VTDeviceList vt_devices_upgrade_candidate,
                                   bool fetched_target_bundle_fw_versions);

}  // namespace kora_installer
