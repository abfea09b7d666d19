/*
 * Sorts the cards of an install by whether their DPU is ready and turns the outcome into printed
 * notes, report callbacks and an exit code. Ready VT3 cards have their firmware versions refreshed
 * on parallel threads and then compared with the targets; ready VT2 and VT4 cards are only listed
 * as unverified. Cards that are not ready join the rejected ones in a single failed list. The
 * summary, the export and the exit code all work from that list and the comparison results, so
 * both must be complete before reporting starts.
 */
#include "kora_installer/utils/installation/post_install_verification.hpp"

#include <fmt/format.h>
#include <thread>

#include "kora_installer/utils/core/constants.hpp"
#include "kora_installer/utils/core/interrupt.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/firmware/target_fw_versions.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/installation/card_threads.hpp"

namespace kora_installer::utils::installation {
namespace {

using device::DeviceType;
using device::VTDeviceList;
using infrastructure::print;

void print_unverified_note(const VTDeviceList& cards, std::string_view generation) {
    if (cards.empty()) return;
    print(fmt::format("\nNote: {} {} device(s) completed installation without verification:", cards.size(),
                      generation));
    for (const auto& card : cards) print("  - " + card->vt_pci_address() + ": Installation completed");
    print(fmt::format("  (Post-installation verification is not available on {} devices)", generation));
}

// Stands in for the reset advice when that callback throws while updates are still pending.
void print_power_cycle_warning() {
    const std::string rule(core::CONST_SEPERATOR_LENGTH, '=');
    print("POWER CYCLE WARNING");
    print(rule);
    print("[!]  Some firmware components have pending updates that require a power cycle to activate.");
    print("   To complete the firmware upgrade process, please:");
    print("   1. Save any unsaved work");
    print("   2. Perform a host power cycle");
    print("   3. After reboot, the pending firmware versions will become active");
    print(rule);
}

}  // namespace

// The report callbacks are optional, and each is tested before it is called. Rejected cards count
// as failed whatever their readiness. Throws core::Interrupted when the user interrupts during
// verification, in which case no summary, advice or export follows.
int verify_post_installation_versions(const VTDeviceList& vt_devices,
                                      const std::optional<std::string>& export_dir, bool runtime,
                                      bool deferred, const VerificationReports& reports,
                                      const VTDeviceList& rejected_devices) {
    VTDeviceList vt2_devices, vt3_devices, vt3_ready_devices, vt3_failed_devices, vt2_completed_devices,
        vt2_failed_devices, vt4_completed_devices, vt4_failed_devices;
    for (const auto& card : vt_devices) {
        // Readiness is read once per card, so the card lands on one side only even if its state
        // changes meanwhile.
        const bool ready = card->dpu_ready();
        switch (card->device_type()) {
            case DeviceType::VT2:
                // The full VT2 and VT3 lists, ready or not, serve only to choose the wording and
                // the branch further down.
                vt2_devices.push_back(card);
                (ready ? vt2_completed_devices : vt2_failed_devices).push_back(card);
                break;
            case DeviceType::VT3:
                vt3_devices.push_back(card);
                (ready ? vt3_ready_devices : vt3_failed_devices).push_back(card);
                break;
            case DeviceType::VT4:
                (ready ? vt4_completed_devices : vt4_failed_devices).push_back(card);
                break;
        }
    }
    print_unverified_note(vt2_completed_devices, "VT2");
    print_unverified_note(vt4_completed_devices, "VT4");
    VTDeviceList all_failed_devices = vt3_failed_devices;
    all_failed_devices.insert(all_failed_devices.end(), vt2_failed_devices.begin(), vt2_failed_devices.end());
    all_failed_devices.insert(all_failed_devices.end(), vt4_failed_devices.begin(), vt4_failed_devices.end());
    all_failed_devices.insert(all_failed_devices.end(), rejected_devices.begin(), rejected_devices.end());

    device::DeviceComparisonResults comparison_results;
    if (!vt3_ready_devices.empty()) {
        // The count and type appear only when VT2 cards are in the run too: two ready VT3 cards
        // beside one VT2 card print "on 2 VT3 DPU(s)".
        print(vt2_devices.empty()
                  ? std::string("\nValidating new FW on DPUs...")
                  : fmt::format("\nValidating new FW on {} VT3 DPU(s)...", vt3_ready_devices.size()));
        std::vector<std::thread> threads;
        // The lambda captures the card by value, because the loop's reference is gone before the
        // thread finishes.
        for (const auto& card : vt3_ready_devices)
            threads.push_back(start_card_thread("VerifyThread-" + card->tbus_device().value_or("None"),
                                                [card] { card->_update_post_installation_fw_versions(); }));
        // All threads are joined before the interrupt is acted on: throwing past a joinable
        // std::thread would terminate the program. The comparison below also needs the versions
        // these threads fetch.
        join_all(threads);
        if (core::interrupt_requested()) throw core::Interrupted{};
        const auto targets = firmware::get_target_fw_versions();
        // Deferred installs are compared by the same rules as runtime ones, hence the combined
        // flag.
        for (const auto& card : vt3_ready_devices)
            comparison_results.push_back(device::analyze_device_versions(
                card, targets, {.install_mode = true, .runtime_mode = runtime || deferred}));
        if (!comparison_results.empty() && reports.display_results)
            reports.display_results(comparison_results);
        if (reports.display_summary) reports.display_summary(comparison_results, all_failed_devices);
    } else if (!vt2_completed_devices.empty() && vt3_devices.empty() && all_failed_devices.empty()) {
        // Reached only when there is no VT3 card in the run and nothing failed.
        print("\nInstallation completed successfully.");
        print("Note: Post-installation verification is not available on VT2 devices.");
    } else if (!all_failed_devices.empty() && reports.display_summary) {
        // Cards that never became ready are reported as failed even when no card could be verified.
        reports.display_summary(comparison_results, all_failed_devices);
    }

    // Stays false when no card was compared, so the fallback warning below cannot appear for cards
    // without verification.
    bool has_any_pending = false;
    for (const auto& result : comparison_results) has_any_pending = has_any_pending || result.has_pending;
    // An exception from the advice must not cost the run its export and exit code, so it ends
    // here.
    try {
        if (reports.reset_advice) reports.reset_advice(comparison_results, vt_devices);
    } catch (const std::exception&) {
        if (has_any_pending) print_power_cycle_warning();
    }

    // With nothing verified and nothing failed, as in a run of ready VT2 cards alone, there is no
    // result to export.
    if (!vt3_ready_devices.empty() || !all_failed_devices.empty()) {
        try {
            if (reports.export_results)
                reports.export_results(comparison_results, all_failed_devices, export_dir);
        } catch (const std::exception& error) {
            // A failed export is only a warning; the exit code still reflects the cards alone.
            print(std::string("Warning: Failed to export results to YAML: ") + error.what());
        }
    }
    return device::determine_exit_code(comparison_results, all_failed_devices);
}

}  // namespace kora_installer::utils::installation
