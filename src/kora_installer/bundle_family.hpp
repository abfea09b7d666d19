// The front half of every run of the bundle family (install, the query modes, activation only): the
// bundle's target versions, the boot-channel clean-up, discovery and the card gate, filter by filter.
#pragma once

#include <string>

#include "kora_installer/cli/args.hpp"
#include "kora_installer/utils/device/device_validation.hpp"
#include "kora_installer/utils/device/vt_device_fwd.hpp"

namespace kora_installer {

// What the card selection hands to the modes that follow it.
struct BundleSelection {
    // The bundle's targets were read into the process-wide target table.
    bool fetched_target_bundle_fw_versions = false;
    // Every discovered card after the split-card filter; the later filters never narrow it.
    utils::device::VTDeviceList all_vt_devices;
    // The cards that passed every filter and check.
    utils::device::VTDeviceList vt_devices_upgrade_candidate;
    // The cards the prerequisite check dropped for an error; a mode that works on the cards counts them
    // as failed.
    utils::device::RejectedCards rejected_vt_devices;
};

// The noun of the family's summary lines, from the options as they stand when it is called.
std::string _operation_result_label(const cli::Args& args);

// Runs the family's front half on `args`, which it may change (a bundle switches the show options off).
// Ends the run itself whenever a step leaves nothing to operate on, and whenever the run ends before
// discovery (--show-target-fw).
BundleSelection select_bundle_family_cards(cli::Args& args);

// The whole bundle family: the selection, then the mode that the options name. Never returns.
[[noreturn]] void run_bundle_family(cli::Args args);

}  // namespace kora_installer
