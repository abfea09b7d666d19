#include "kora_installer/utils/installation/install_pipeline.hpp"

#include <fmt/format.h>
#include <chrono>
#include <set>
#include <thread>

#include "kora_installer/utils/core/interrupt.hpp"
#include "kora_installer/utils/device/tbus_name.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/infrastructure/progress_bar.hpp"
#include "kora_installer/utils/installation/boot_channel_monitor.hpp"
#include "kora_installer/utils/installation/card_threads.hpp"
#include "kora_installer/utils/installation/finished_cards.hpp"
#include "kora_installer/utils/installation/install_progress.hpp"
#include "kora_installer/utils/installation/install_thread.hpp"
#include "kora_installer/utils/installation/install_timings.hpp"
#include "kora_installer/utils/installation/process_utils.hpp"
#include "kora_installer/utils/vt_utils.hpp"

namespace kora_installer::utils::installation {
namespace {

using Clock = std::chrono::steady_clock;
using device::VTDevice;
using device::VTDevicePtr;

bool has_valid_channel(const VTDevice& card) {
    return card.tbus_device() && device::is_tbus_device_name(*card.tbus_device());
}

std::string channel_label(const VTDevice& card) {
    return card.tbus_device().value_or("None");
}

// The baselines of the cards' boot channels, drained all at once; nothing else starts before every drain
// has ended.
std::vector<MiscDrain> drain_boot_channels(const device::VTDeviceList& cards) {
    std::vector<MiscDrain> baselines(cards.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        if (!has_valid_channel(*cards[i])) continue;
        threads.push_back(
            start_card_thread("FlashThread-" + channel_label(*cards[i]),
                              [&baselines, i, card = cards[i]] { baselines[i] = flash_tbus_misc(*card); }));
    }
    join_all(threads);
    return baselines;
}

// Sleeps one supervision interval, or less when the user interrupts.
void supervision_pause(double seconds) {
    const auto end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end && !core::interrupt_requested())
        std::this_thread::sleep_for(
            std::min<Clock::duration>(end - Clock::now(), std::chrono::milliseconds(50)));
}

// Counts on the bar the cards of `cards` that finished since the last count, with the done line of each
// ready one.
void show_finished_cards(const device::VTDeviceList& cards, std::size_t total, InstallProgress& progress,
                         std::set<const VTDevice*>& counted, infrastructure::ProgressBar& bar) {
    for (const auto& card : count_finished_cards(cards, total, progress, counted)) {
        if (card.done_line) bar.print_above(*card.done_line);
        bar.update(1);
    }
}

// Gives up every card still running when the supervision ends, and returns the others: they had finished,
// some perhaps after the last count. A card still running when the user interrupted did not run out of
// time: it keeps the reason it has.
device::VTDeviceList give_up_late_cards(const device::VTDeviceList& cards, InstallProgress& progress) {
    const bool interrupted = core::interrupt_requested();
    std::set<const VTDevice*> late;
    for (const auto& card : cards) {
        progress.with_entry(*card, [&](ProgressEntry& entry) {
            if (entry.finished()) return 0;
            if (entry.reason.empty() && !interrupted) entry.reason = "Operation timed out";
            entry.install_done = entry.monitor_done = true;
            late.insert(card.get());
            return 0;
        });
    }
    device::VTDeviceList finished;
    for (const auto& card : cards)
        if (!late.contains(card.get())) finished.push_back(card);
    return finished;
}

// Once a second until every card has finished, the deadline has passed or the user interrupts; every card
// that finished is counted on the bar, the last ones too, which may finish after the loop's last look.
void supervise(const device::VTDeviceList& cards, InstallProgress& progress, infrastructure::ProgressBar& bar,
               const InstallTimings& timings) {
    const auto max_installation_time =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(timings.monitor_timeout + timings.deadline_margin));
    std::set<const VTDevice*> completed_devices;
    const auto all_finished = [&] {
        for (const auto& card : cards)
            if (!progress.snapshot(*card).finished()) return false;
        return true;
    };
    while (Clock::now() < max_installation_time && !all_finished() && !core::interrupt_requested()) {
        supervision_pause(timings.supervision_interval);
        show_finished_cards(cards, cards.size(), progress, completed_devices, bar);
        bar.refresh();
    }
    show_finished_cards(give_up_late_cards(cards, progress), cards.size(), progress, completed_devices, bar);
}

// With the table, called once every thread has ended, so the table no longer changes; without it, before
// any card's thread started.
InstallInterrupted interrupted_install(const device::VTDeviceList& cards, InstallProgress* progress) {
    InstallInterrupted interrupted;
    for (const auto& card : cards) {
        if (progress == nullptr) {
            interrupted.cards.push_back({card, false, {}});
            continue;
        }
        const ProgressEntry entry = progress->snapshot(*card);
        // An interrupt in the install thread's pause after the tool ended stops the thread before the entry
        // has the tool's outcome; the thread kept it for this report before the pause.
        const ToolOutcome& tool = entry.tool_outcome_for_report;
        const bool ready = entry.ready || tool.ready_line_in_output;
        const std::string& reason = entry.reason.empty() ? tool.failure_reason : entry.reason;
        interrupted.cards.push_back({card, ready, ready ? std::string() : reason});
    }
    return interrupted;
}

}  // namespace

std::pair<bool, device::VTDeviceList> install_bundle_orchestration(const device::VTDeviceList& vt_devices,
                                                                   const std::string& image_path,
                                                                   bool deferred, std::optional<int> activate,
                                                                   bool runtime) {
    const InstallTimings& timings = install_timings();
    bool keep_log_supported = false;
    try {
        keep_log_supported = check_vtb_install_supports_flags({"-k"}).first;
    } catch (const core::Interrupted&) {
        throw interrupted_install(vt_devices, nullptr);
    }
    const std::vector<MiscDrain> baselines = drain_boot_channels(vt_devices);
    if (core::interrupt_requested()) throw interrupted_install(vt_devices, nullptr);

    InstallProgress progress(vt_devices);
    for (std::size_t i = 0; i < vt_devices.size(); ++i) {
        progress.with_entry(*vt_devices[i], [&](ProgressEntry& entry) {
            entry.misc_drain = baselines[i];
            if (!has_valid_channel(*vt_devices[i])) {
                entry.install_done = entry.monitor_done = true;
                entry.reason = "Invalid boot channel name: " + channel_label(*vt_devices[i]);
            }
            return 0;
        });
    }
    infrastructure::ProgressBar bar(
        {static_cast<double>(vt_devices.size()), fmt::format("{:>4} VT install DPU(s)", vt_devices.size())});

    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < vt_devices.size(); ++i) {
        const VTDevicePtr card = vt_devices[i];
        if (!has_valid_channel(*card)) continue;
        const std::string tbus = channel_label(*card);
        const MiscDrain baseline = baselines[i];
        threads.push_back(start_card_thread("InstallThread-" + tbus, [=, &progress] {
            install_vtb(*card, image_path, progress, deferred, activate, runtime, keep_log_supported);
        }));
        threads.push_back(start_card_thread("VerifyThread-" + tbus, [=, &progress, &timings] {
            verify_device(*card, &progress, timings.monitor_timeout, deferred, runtime, activate, baseline);
        }));
        threads.push_back(
            start_card_thread("DumpCvxconfigThread-" + tbus, [card] { dump_cvxconfig(*card); }));
    }

    supervise(vt_devices, progress, bar, timings);
    join_all(threads);
    bar.close();
    if (core::interrupt_requested()) throw interrupted_install(vt_devices, &progress);

    device::VTDeviceList devices_ready;
    device::VTDeviceList devices_not_ready;
    for (const auto& card : vt_devices) {
        if (progress.snapshot(*card).ready) card->set_dpu_ready(true);
        if (!card->dpu_ready() && has_valid_channel(*card) &&
            check_vtb_install_log_for_ready_status(*card, deferred, runtime, activate)) {
            card->set_dpu_ready(true);
            progress.with_entry(*card, [](ProgressEntry& entry) {
                entry.reason = "Device ready status found in vtb-install log (fallback check)";
                return 0;
            });
        }
        (card->dpu_ready() ? devices_ready : devices_not_ready).push_back(card);
    }
    if (devices_ready.size() < vt_devices.size()) {
        infrastructure::print(fmt::format("\nInstallation is over, {}/{} devices finished.",
                                          devices_ready.size(), vt_devices.size()));
        for (const auto& card : devices_not_ready) {
            const std::string reason = progress.snapshot(*card).reason;
            infrastructure::print(infrastructure::ConsoleLine("Device ")
                                      .foreign(card->vt_pci_address())
                                      .add(" did not finish successfully: ")
                                      .foreign(reason.empty() ? "Unknown failure" : reason));
        }
    }
    return {devices_ready.size() == vt_devices.size(), devices_ready};
}

}  // namespace kora_installer::utils::installation
