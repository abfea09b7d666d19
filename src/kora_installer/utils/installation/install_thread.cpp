/*
 * Takes one card through the install tool and turns the tool's status and output into the card's
 * progress entry. The tool is run and its output saved, the result is judged without touching the
 * table, and the entry is written last. Between these steps comes either a rebind, reset and
 * second watch after a time-out, or a pause after a ready line, both without the table's lock
 * held. Before each long step the entry is asked whether the card has been given up meanwhile.
 */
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

// Until record_outcome runs, a set install_done is taken to mean that the card was closed from
// outside this thread.
bool given_up(InstallProgress& progress, const device::VTDevice& card) {
    return progress.with_entry(card, [](ProgressEntry& entry) { return entry.install_done; });
}

bool looks_timed_out(int rc, const std::string& output) {
    // One sign is enough: status 1 with "timed out" anywhere in the output counts as a time-out.
    return rc == 124 || core::contains(output, "TIMEOUT:") || core::contains(output, "timed out");
}

// How the tool's run counts, judged from its status and output alone.
struct ToolVerdict {
    int rc = 1;
    bool timed_out = false;
    ToolOutcome outcome = {};
};

ToolVerdict judge_tool_run(const device::VTDevice& card, int rc, const std::string& output,
                           std::string failure_reason, bool deferred, bool runtime,
                           std::optional<int> activate) {
    ToolVerdict verdict{.rc = rc};
    if (rc == 0 && core::contains(output, "SUCCESS: Process terminated early")) {
        failure_reason.clear();
    } else if (rc != 0 && rc != INSTALL_INTERRUPTED_STATUS && looks_timed_out(rc, output)) {
        verdict.timed_out = true;
        // A time-out replaces a reason passed in, while the branch below only fills an empty one:
        // status 2 without a reason gives "return code 2", but an exception's text is kept.
        failure_reason = "VTB installation command timed out";
    } else if (rc != 0 && failure_reason.empty() && !core::interrupt_requested()) {
        // A tool that the user's interrupt stopped did not fail: its status says nothing of the card.
        failure_reason = "VTB installation failed with return code " + std::to_string(rc);
    }
    verdict.outcome.failure_reason = std::move(failure_reason);
    // A ready line printed by a tool that then ended with another status does not count.
    verdict.outcome.ready_line_in_output =
        rc == 0 && !output.empty() &&
        core::contains(output, _get_expected_status(card, deferred, runtime, activate));
    return verdict;
}

// After a time-out: the card is rebound, reset and watched once more. True when the watch saw it come up.
bool watch_after_time_out(device::VTDevice& card, InstallProgress& progress, bool deferred, bool runtime) {
    const InstallTimings& timings = install_timings();
    core::sleep_unless_interrupted(timings.pause_before_rebind);
    card.bind_device();
    sw_reset_vt_device(card);
    // The pause, rebind and reset take time in which the supervisor may have closed the card, so
    // this is asked again before another long watch.
    if (given_up(progress, card)) return false;
    // The watch gets no table, so its result travels back as the return value and record_outcome
    // writes it. The stored drain result goes along as the baseline for stale ready lines.
    return verify_device(card, nullptr, timings.retry_watch_timeout, deferred, runtime, std::nullopt,
                         progress.snapshot(card).misc_drain);
}

void record_outcome(InstallProgress& progress, device::VTDevice& card, const ToolVerdict& verdict,
                    bool watched_ready, const std::string& output) {
    progress.with_entry(card, [&](ProgressEntry& entry) {
        entry.install_done = true;
        // The first reason stands: one already in the entry is not replaced by the tool's.
        if (verdict.rc != 0 && entry.reason.empty()) entry.reason = verdict.outcome.failure_reason;
        // Once the monitor has settled the card, its reason is left alone. This branch marks where
        // the line was found but does not set ready itself.
        if (verdict.outcome.ready_line_in_output && !entry.monitor_done) {
            entry.ready_found_in_install_log = true;
            entry.reason = "Ready status found in install log";
        }
        // The watch after a time-out saw the card come up after its reset.
        if (watched_ready) entry.ready = true;
        extract_and_set_bmc_version(card, output);
        return 0;
    });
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
        // The throw is caught below, so a bad name ends like a failed tool, with status 1 and a
        // reason in the entry.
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
        // The fallback check later searches the card's folder for logs whose names begin with this
        // same name.
        write_to_file(card_log_name(vt_device.vt_pci_address(), "_vtb_install_output"), command.text(),
                      vtb_install_output, &vt_device);
    } catch (const std::exception& error) {
        failure_reason = std::string("VTB installation failed: ") + error.what();
        infrastructure::print("ERROR: Failed to install VTB on " + vt_device.vt_pci_address() + ": " +
                              error.what());
        // An exception raised after the tool returned could otherwise leave its status 0 in place,
        // and record_outcome would then drop the failure reason.
        rc = 1;
    }

    const ToolVerdict verdict =
        judge_tool_run(vt_device, rc, vtb_install_output, failure_reason, deferred, runtime, activate);
    // Kept apart from what the monitor and the supervisor read, so that an interrupt in the pauses below
    // still finds the tool's outcome, while the entry gets it only after them.
    progress.with_entry(vt_device, [&](ProgressEntry& entry) {
        entry.tool_outcome_for_report = verdict.outcome;
        return 0;
    });
    // A card closed while the tool ran keeps the entry as the supervisor left it, and the result
    // is false even for status 0.
    if (given_up(progress, vt_device)) return false;
    // At most one of the two waits below happens: a time-out needs a status other than 0, a
    // counted ready line needs 0.
    const bool watched_ready =
        verdict.timed_out && watch_after_time_out(vt_device, progress, deferred, runtime);
    // Leaves the monitor the time to confirm the card from its channel first.
    if (verdict.outcome.ready_line_in_output)
        core::sleep_unless_interrupted(timings.pause_after_ready_in_log);
    record_outcome(progress, vt_device, verdict, watched_ready, vtb_install_output);
    // Only the tool's status counts here: a card that timed out and then came up in the second
    // watch is ready in its entry, yet the result is false.
    return rc == 0;
}

}  // namespace kora_installer::utils::installation
