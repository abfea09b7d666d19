/*
 * Activates firmware already on the cards and turns the result into an exit status. The cards
 * passed in are first narrowed to those with firmware waiting, while rejected cards are only
 * counted and reported. What remains goes to the activation flow in one call, and the list it
 * returns is compared with the list sent to get the number of failures. Each path ends in
 * request_exit, so nothing returns to the caller.
 */
#include "kora_installer/activation_mode.hpp"

#include <algorithm>
#include <string>

#include "kora_installer/utils/core/exit_request.hpp"
#include "kora_installer/utils/device/device_validation.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/installation/activation_flow.hpp"
#include "kora_installer/utils/output/device_tables.hpp"
#include "kora_installer/utils/output/dropped_cards.hpp"

namespace kora_installer {

using utils::infrastructure::print;

void run_activation_only_mode(const cli::Args& /*args*/,
                              utils::device::VTDeviceList vt_devices_upgrade_candidate,
                              const utils::device::RejectedCards& rejected_vt_devices) {
    // With the flag set, the firmware-state step keeps the cards whose burned firmware waits for activation.
    vt_devices_upgrade_candidate = utils::device::verify_device_fw_state(vt_devices_upgrade_candidate, true);
    // A card with firmware waiting that a check rejected for an error was one to activate: it failed.
    const auto pending = [](const utils::device::VTDevice& card) { return card.running_dual_fw(); };
    // count_if yields a signed count; the cast lets it be added to the unsigned list sizes below.
    const auto rejected_pending = static_cast<std::size_t>(
        std::count_if(rejected_vt_devices.begin(), rejected_vt_devices.end(),
                      [&](const auto& rejected) { return pending(*rejected.device); }));
    // An empty candidate list alone is not "nothing to do": with one rejected card still pending,
    // the run skips activation and ends below with status 1.
    if (vt_devices_upgrade_candidate.empty() && rejected_pending == 0) {
        print(
            "\nSummary:\nINFO: No devices found with pending firmware to activate.\nActivation has nothing "
            "to do - "
            "all devices are already using their active firmware.\n");
        utils::core::request_exit(0);
    }
    std::size_t failed_count = rejected_pending;
    if (!vt_devices_upgrade_candidate.empty()) {
        print("\nThe following DPUs will be activated:");
        utils::output::display_vt_device_info_for_activation(vt_devices_upgrade_candidate);

        const auto [all_devices_activated, activated_devices] =
            utils::installation::activation_only_orchestration(vt_devices_upgrade_candidate);
        // A full success of the flow still counts as a failed run when a pending card was rejected
        // earlier.
        if (all_devices_activated && rejected_pending == 0) {
            print("\nFirmware activation completed successfully on all devices.");
            utils::core::request_exit(0);
        }
        // With 1 rejected pending card, 4 candidates and 3 activated, the count is 1 + (4 - 3) =
        // 2.
        failed_count += vt_devices_upgrade_candidate.size() - activated_devices.size();
    }
    print("\nFirmware activation failed on " + std::to_string(failed_count) + " device(s).");
    utils::output::report_dropped_cards(rejected_vt_devices, "activated", pending);
    utils::core::request_exit(1);
}

}  // namespace kora_installer
