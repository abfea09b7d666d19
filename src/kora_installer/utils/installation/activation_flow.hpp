// Activation only: firmware already burned on the cards and waiting is activated with the install tool
// in activation mode, on every card's boot channel at once, followed by one progress bar and one
// completion line per card, given up at one global deadline, and reported card by card.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "kora_installer/utils/core/timeout.hpp"
#include "kora_installer/utils/device/vt_device_fwd.hpp"

namespace kora_installer::utils::installation {

struct ActivationEntry {
    bool activation_done = false;
    bool success = false;
    std::string reason;
    std::string output;  // what the install tool printed, empty when it did not run
};

// One entry per card of the run, keyed by the card object itself; guarded by the run's lock.
using ActivationProgress = std::map<const device::VTDevice*, ActivationEntry>;

// The time limits of one activation run. The program uses the defaults; tests shorten them here and
// nowhere else.
struct ActivationLimits {
    core::Timeout activation_timeout = 180;  // seconds, the install tool's run on one card
    double max_activation_time = 300;        // seconds after the threads started, for all cards
    double poll_interval = 1.0;              // seconds between the supervisor's looks at the cards
};

// (success, reason) for the install tool's output of one activation run.
std::pair<bool, std::string> _analyze_activation_output(const std::string& activation_output);

// One card's thread: sets its display level, runs the activation, keeps the output in the card's log
// folder and fills the card's entry under the lock, whatever happens. Returns the entry's success.
bool activate_device(device::VTDevice& vt_device, ActivationProgress& progress, std::mutex& lock,
                     const ActivationLimits& limits = {});

// The "FIRMWARE ACTIVATION RESULTS" report over the cards in their order.
void display_activation_results(const device::VTDeviceList& vt_devices, const ActivationProgress& progress);

// The whole flow: (every card activated, the cards that were, in list order).
std::pair<bool, device::VTDeviceList> activation_only_orchestration(const device::VTDeviceList& vt_devices,
                                                                    const ActivationLimits& limits = {});

}  // namespace kora_installer::utils::installation
