#include "kora_installer/utils/installation/install_thread.hpp"

#include <stdexcept>

#include "kora_installer/utils/core/interrupt.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/device/tbus_name.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/installation/boot_channel_monitor.hpp"
#include "kora_installer/utils/installation/install_progress.hpp"
#include "kora_installer/utils/installation/install_timings.hpp"
#include "kora_installer/utils/installation/install_tool_runner.hpp"
#include "kora_installer/utils/installation/ready_lines.hpp"
#include "kora_installer/utils/vt_utils.hpp"

namespace kora_installer::utils::installation {
namespace {

bool given_up(InstallProgress& progress, const device::VTDevice& card) {
    return progress.with_entry(card, [](ProgressEntry& entry) { return entry.install_done; });
}

bool looks_timed_out(int rc, const std::string& output) {
    return rc == 124 || core::contains(output, "TIMEOUT:") || core::contains(output, "timed out");
}

}  // namespace

bool install_vtb(device::VTDevice& vt_device, const std::string& vt_path, InstallProgress& progress,
                 bool deferred, std::optional<int> activate, bool runtime, bool keep_log) {
    const InstallTimings& timings = install_timings();
    std::string vtb_install_output;
    int rc = 1;
    std::string failure_reason;
    try {
        if (given_up(progress, vt_device)) return false;
        const auto& tbus = vt_device.tbus_device();
        if (!tbus || !device::is_tbus_device_name(*tbus))
            throw std::invalid_argument("the boot channel name is not tbus followed by digits");
        vt_device.set_display_level();
        const InstallToolCommand command =
            compose_install_command({.bundle_path = vt_path,
                                     .tbus_device = *tbus,
                                     .config_file = vt_device.device_config_file(),
                                     .deferred = deferred,
                                     .runtime = runtime,
                                     .keep_log = keep_log,
                                     .activate = activate});
        std::tie(vtb_install_output, rc) =
            _run_interruptible_vtb_install(command, vt_device, progress, timings.tool_timeout);
        write_to_file(card_log_name(vt_device.vt_pci_address(), "_vtb_install_output"), command.text(),
                      vtb_install_output, &vt_device);
    } catch (const std::exception& error) {
        failure_reason = std::string("VTB installation failed: ") + error.what();
        infrastructure::print("ERROR: Failed to install VTB on " + vt_device.vt_pci_address() + ": " +
                              error.what());
        rc = 1;
    }

    if (given_up(progress, vt_device)) return false;
    bool watched_ready = false;
    if (rc == 0 && core::contains(vtb_install_output, "SUCCESS: Process terminated early")) {
        failure_reason.clear();
    } else if (rc != 0 && rc != INSTALL_INTERRUPTED_STATUS && looks_timed_out(rc, vtb_install_output)) {
        failure_reason = "VTB installation command timed out";
        // On record before the pause and the watch after it, so that an interrupt in them tells why the
        // tool ended; the watch, should it see the card come up, puts its own outcome over it.
        progress.with_entry(vt_device, [&](ProgressEntry& entry) {
            if (entry.reason.empty()) entry.reason = failure_reason;
            return 0;
        });
        core::sleep_unless_interrupted(timings.pause_before_rebind);
        vt_device.bind_device();
        sw_reset_vt_device(vt_device);
        if (!given_up(progress, vt_device)) {
            watched_ready = verify_device(vt_device, nullptr, timings.retry_watch_timeout, deferred, runtime,
                                          std::nullopt, progress.snapshot(vt_device).misc_drain);
        }
    } else if (rc != 0 && failure_reason.empty() && !core::interrupt_requested()) {
        // A tool that the user's interrupt stopped did not fail: its status says nothing of the card.
        failure_reason = "VTB installation failed with return code " + std::to_string(rc);
    }

    const bool ready_found_in_log =
        rc == 0 && !vtb_install_output.empty() &&
        core::contains(vtb_install_output, _get_expected_status(vt_device, deferred, runtime, activate));

    // Recorded before the pause after the ready line, so that an interrupt in that pause finds the tool's
    // outcome on record.
    progress.with_entry(vt_device, [&](ProgressEntry& entry) {
        entry.install_done = true;
        if (rc != 0 && entry.reason.empty()) entry.reason = failure_reason;
        if (ready_found_in_log && !entry.monitor_done) {
            entry.ready_found_in_install_log = true;
            entry.reason = "Ready status found in install log";
        }
        // The watch after a time-out saw the card come up after its reset.
        if (watched_ready) entry.ready = true;
        extract_and_set_bmc_version(vt_device, vtb_install_output);
        return 0;
    });
    if (ready_found_in_log) core::sleep_unless_interrupted(timings.pause_after_ready_in_log);
    return rc == 0;
}

}  // namespace kora_installer::utils::installation
