// The end of a bundle install run: the selected cards' firmware state settled, the parallel install, the
// 3-port-switch fault scan, the verification against the bundle and the composed exit status.
#pragma once

#include "kora_installer/cli/args.hpp"
#include "kora_installer/utils/device/device_validation.hpp"
#include "kora_installer/utils/device/vt_device_fwd.hpp"

namespace kora_installer {

// Takes over from the card selection with the cards that passed it and those it rejected for an error.
// `fetched_target_bundle_fw_versions`: the bundle's versions were read into the target table. A selected
// card rejected for an error, by the selection or by the firmware-state step, is a failed card: it is
// named with its reason in the summary and the results document, and the run does not end with 0. Ends
// the run with 0, 1, 2, 101, 102, 201 or 202. An interrupt at any step ends it with core::Interrupted,
// once every started install tool has ended, after one report: which cards were ready by then, which
// did not finish, and the cards the gate dropped.
[[noreturn]] void run_install_mode(const cli::Args& args,
                                   utils::device::VTDeviceList vt_devices_upgrade_candidate,
                                   const utils::device::RejectedCards& rejected_vt_devices,
                                   bool fetched_target_bundle_fw_versions);

}  // namespace kora_installer
