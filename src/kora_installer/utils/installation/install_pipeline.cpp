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
std::vector<std::vector<std::string>> drain_boot_channels(const device::VTDeviceList& cards) {
    std::vector<std::vector<std::string>> baselines(cards.size());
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

bool finished(const ProgressEntry& entry) {
    return entry.install_done && entry.monitor_done;
}

// Called once every thread has ended, so the table no longer changes.
InstallInterrupted interrupted_install(const device::VTDeviceList& cards, InstallProgress* progress) {
    InstallInterrupted interrupted;
    for (const auto& card : cards) {
        if (progress == nullptr) {
            interrupted.cards.push_back({card, false, {}});
            continue;
        }
        const ProgressEntry entry = progress->snapshot(*card);
        interrupted.cards.push_back({card, entry.ready, entry.ready ? std::string() : entry.reason});
    }
    return interrupted;
}

}  // namespace

std::pair<bool, device::VTDeviceList> install_bundle_orchestration(const device::VTDeviceList& vt_devices,
                                                                   const std::string& image_path,
                                                                   bool deferred, std::optional<int> activate,
                                                                   bool runtime) {
    const InstallTimings& timings = install_timings();
    const bool keep_log_supported = check_vtb_install_supports_flags({"-k"}).first;
    const std::vector<std::vector<std::string>> baselines = drain_boot_channels(vt_devices);
    if (core::interrupt_requested()) throw interrupted_install(vt_devices, nullptr);

    InstallProgress progress(vt_devices);
    for (std::size_t i = 0; i < vt_devices.size(); ++i) {
        progress.with_entry(*vt_devices[i], [&](ProgressEntry& entry) {
            entry.drained_misc = baselines[i];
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
        const std::vector<std::string> baseline = baselines[i];
        threads.push_back(start_card_thread("InstallThread-" + tbus, [=, &progress] {
            install_vtb(*card, image_path, progress, deferred, activate, runtime, keep_log_supported);
        }));
        threads.push_back(start_card_thread("VerifyThread-" + tbus, [=, &progress, &timings] {
            verify_device(*card, &progress, timings.monitor_timeout, deferred, runtime, activate, baseline);
        }));
        threads.push_back(
            start_card_thread("DumpCvxconfigThread-" + tbus, [card] { dump_cvxconfig(*card); }));
    }

    const auto max_installation_time =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(timings.monitor_timeout + timings.deadline_margin));
    std::set<const VTDevice*> completed_devices;
    const auto all_finished = [&] {
        for (const auto& card : vt_devices)
            if (!finished(progress.snapshot(*card))) return false;
        return true;
    };
    while (Clock::now() < max_installation_time && !all_finished() && !core::interrupt_requested()) {
        supervision_pause(timings.supervision_interval);
        for (const auto& card : vt_devices) {
            const ProgressEntry entry = progress.snapshot(*card);
            if (!finished(entry) || completed_devices.contains(card.get())) continue;
            if (entry.ready)
                bar.print_above(fmt::format("{}/{} done: Device {} is ready", completed_devices.size() + 1,
                                            vt_devices.size(), card->vt_pci_address()));
            completed_devices.insert(card.get());
            bar.update(1);
        }
        bar.refresh();
    }

    // A card still running when the user interrupted did not run out of time: it keeps the reason it has.
    const bool interrupted = core::interrupt_requested();
    for (const auto& card : vt_devices) {
        progress.with_entry(*card, [interrupted](ProgressEntry& entry) {
            if (finished(entry)) return 0;
            if (entry.reason.empty() && !interrupted) entry.reason = "Operation timed out";
            entry.install_done = entry.monitor_done = true;
            return 0;
        });
    }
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
