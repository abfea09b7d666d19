/*
 * Runs the activation command on several cards at once and sorts the cards by outcome.
 * activation_only_orchestration gives each card a thread running activate_device, which judges the
 * command's output and stores the result through record. Meanwhile the calling thread polls the
 * same progress map, reports finished cards above the bar and, at the deadline, marks the rest as
 * timed out. One mutex guards the entries while threads run; the map itself gets no new entries
 * after the first thread starts. The results are displayed only after all threads have been
 * joined.
 */
#include "kora_installer/utils/installation/activation_flow.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <chrono>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "kora_installer/utils/core/commands.hpp"
#include "kora_installer/utils/core/constants.hpp"
#include "kora_installer/utils/core/interrupt.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/core/utils.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/infrastructure/progress_bar.hpp"
#include "kora_installer/utils/vt_utils.hpp"

namespace kora_installer::utils::installation {
namespace {

using Clock = std::chrono::steady_clock;
using infrastructure::print;

// Either text means success, but only in an output that holds none of the failure texts below.
constexpr std::array<std::string_view, 2> kSuccessIndicators{"Live Patch NIC Firmware reset done",
                                                             "Runtime upgrade finished"};
// The last is a prefix of the second and third, so an output naming either holds it too.
constexpr std::array<std::string_view, 5> kFailureIndicators{
    "Live Patch NIC Firmware reset not supported", "ERROR: Failed to activate LFWP, PCIe device not found",
    "ERROR: Failed to activate LFWP, cvxfwreset not found", "ERROR: Live Patch NIC Firmware reset failed",
    "ERROR: Failed to activate"};
// The first that the output holds names the failure, in this order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kFailureReasons{{
    {"not supported", "Live Patch NIC Firmware reset not supported"},
    {"PCIe device not found", "Live Patch NIC Firmware reset not supported, PCIe device not found"},
    {"cvxfwreset not found", "Live Patch NIC Firmware reset not supported, cvxfwreset not found"},
    {"reset failed", "Live Patch NIC Firmware reset failed"},
}};
// activate_device compares a reason with this constant to see whether the output left the outcome
// open, so both places must keep using it.
constexpr std::string_view kUnclear = "Activation status unclear";

template <std::size_t N>
bool holds_any(const std::string& text, const std::array<std::string_view, N>& needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [&](std::string_view needle) { return text.find(needle) != std::string::npos; });
}

bool contains(const std::string& text, std::string_view needle) {
    return text.find(needle) != std::string::npos;
}

// All four fields change under one lock, so a reader that sees activation_done set also sees the
// matching success flag. A later call replaces whatever the entry held, a timeout mark included.
void record(ActivationEntry& entry, std::mutex& lock, bool success, std::string reason, std::string output) {
    std::lock_guard guard(lock);
    entry.activation_done = true;
    entry.success = success;
    entry.reason = std::move(reason);
    entry.output = std::move(output);
}

struct DoneState {
    bool done;
    bool success;
};

// Copies both flags under a single lock, so they belong to the same moment.
DoneState read_done(const ActivationProgress& progress, const device::VTDevice* card, std::mutex& lock) {
    std::lock_guard guard(lock);
    const ActivationEntry& entry = progress.at(card);
    return {entry.activation_done, entry.success};
}

// An empty map gives false, so with no cards the polling loop is never entered.
bool any_running(const ActivationProgress& progress, std::mutex& lock) {
    std::lock_guard guard(lock);
    return std::any_of(progress.begin(), progress.end(),
                       [](const auto& item) { return !item.second.activation_done; });
}

void print_card_lines(const char* heading, const std::vector<const device::VTDevice*>& cards,
                      const ActivationProgress& progress) {
    if (cards.empty()) return;
    print(std::string("\n").append(heading) + " activations (" + std::to_string(cards.size()) + " devices):");
    for (std::size_t index = 0; index < cards.size(); ++index) {
        const device::VTDevice& card = *cards[index];
        print("  " + std::to_string(index + 1) + ". " + card.vt_pci_address() +
              " (PSID: " + core::format_value(card.psid()) + ") - " + progress.at(&card).reason);
    }
}

}  // namespace

// Judges by text alone, and a failure text outweighs a success text: "Runtime upgrade finished"
// together with "ERROR: Live Patch NIC Firmware reset failed" gives false with "Live Patch NIC
// Firmware reset failed".
std::pair<bool, std::string> _analyze_activation_output(const std::string& activation_output) {
    if (activation_output.empty()) return {false, "No output received"};
    const bool success_found = holds_any(activation_output, kSuccessIndicators);
    const bool failure_found = holds_any(activation_output, kFailureIndicators);
    if (success_found && !failure_found) return {true, "Activation successful"};
    if (failure_found) {
        // These needles are shorter than the failure texts and are tried only once one of those
        // was found, so "not supported" by itself does not lead here. "ERROR: Failed to activate"
        // with none of the four falls through to the general reason.
        for (const auto& [needle, reason] : kFailureReasons) {
            if (contains(activation_output, needle)) return {false, std::string(reason)};
        }
        return {false, "Firmware activation failed"};
    }
    // Upper-casing the output first makes "error" and "Error" count too.
    if (contains(core::to_upper_ascii(activation_output), "ERROR"))
        return {false, "Activation failed with errors"};
    return {false, std::string(kUnclear)};
}

// Handles one card from command to recorded result. Exceptions from the work are caught here
// because one leaving a thread's function would end the process. The thread that calls this drops
// the return value, so the entry is what carries the outcome.
bool activate_device(device::VTDevice& vt_device, ActivationProgress& progress, std::mutex& lock,
                     const ActivationLimits& limits) {
    // Looked up outside the try block, so the card must already be in the map.
    ActivationEntry& entry = progress.at(&vt_device);
    bool success = false;
    std::string reason;
    std::string output;
    try {
        vt_device.set_display_level();
        // Without a boot channel the tool would be pointed at a channel that is not the card's.
        const auto& tbus = vt_device.tbus_device();
        if (!tbus || tbus->empty())
            throw std::runtime_error("no boot channel (tbus) device is known for the card");
        const std::string command =
            std::string(core::VTB_INSTALL_PATH) + " -v -a 1 -r " + core::shell_quote(*tbus);
        const core::CommandResult result = core::run_command(command, limits.activation_timeout);
        // Stored before the log is written and the text judged, so the entry keeps the output even
        // if one of those steps throws.
        output = result.output;
        write_to_file(card_log_name(vt_device.vt_pci_address(), "_activation_output"), command, output,
                      &vt_device);
        std::tie(success, reason) = _analyze_activation_output(output);
        // The return code is consulted only when the output left the outcome open. A success text
        // stands even with a nonzero code, and an empty output keeps "No output received".
        if (!success && reason == kUnclear) {
            if (result.status != 0) {
                reason = "Activation command failed with return code " + std::to_string(result.status);
            } else if (contains(output, "timed out")) {
                reason = "Activation command timed out";
            }
        }
    } catch (const std::exception& error) {
        success = false;
        reason = std::string("Activation failed: ") + error.what();
        print("ERROR: Failed to activate firmware on " + vt_device.vt_pci_address() + ": " + error.what());
    } catch (...) {
        // An interrupt or an exit request: the entry still says what was reached, and the thread ends.
        success = false;
    }
    // Reached after normal and caught failures alike; without it the polling loop would take the
    // card for running until the deadline.
    record(entry, lock, success, std::move(reason), std::move(output));
    return success;
}

// Reads the entries without the lock, so no activation thread may still be running. Every card in
// the list needs an entry.
void display_activation_results(const device::VTDeviceList& vt_devices, const ActivationProgress& progress) {
    std::vector<const device::VTDevice*> successful;
    std::vector<const device::VTDevice*> failed;
    for (const device::VTDevicePtr& card : vt_devices) {
        (progress.at(card.get()).success ? successful : failed).push_back(card.get());
    }
    const std::string rule(core::CONST_SEPERATOR_LENGTH, '=');
    print("\n" + rule);
    print("FIRMWARE ACTIVATION RESULTS");
    print(rule);
    print_card_lines("Successful", successful, progress);
    print_card_lines("Failed", failed, progress);
    print("\nSummary: " + std::to_string(successful.size()) + "/" + std::to_string(vt_devices.size()) +
          " devices successfully activated");
    print(rule);
}

std::pair<bool, device::VTDeviceList> activation_only_orchestration(const device::VTDeviceList& vt_devices,
                                                                    const ActivationLimits& limits) {
    const std::size_t total = vt_devices.size();
    print("\nRunning firmware activation on " + std::to_string(total) + " device(s)...");
    ActivationProgress progress;
    // Every entry exists before the first thread starts, because inserting into the map while
    // threads look cards up would be a data race.
    for (const device::VTDevicePtr& card : vt_devices) progress.emplace(card.get(), ActivationEntry{});
    std::mutex lock;
    // The count is right-aligned to four places: 3 cards give "   3 activation(s)".
    infrastructure::ProgressBar bar({static_cast<double>(total), fmt::format("{:>4} activation(s)", total)});
    {
        // Declared after the bar, so that on an interrupt every thread is joined before the bar closes.
        std::vector<std::jthread> threads;
        for (const device::VTDevicePtr& card : vt_devices) {
            // The thread copies this plain pointer, since the loop's reference ends with each
            // iteration; the caller's list keeps the card alive until the join.
            device::VTDevice* target = card.get();
            threads.emplace_back(
                [target, &progress, &lock, &limits] { activate_device(*target, progress, lock, limits); });
        }
        // The limit is in seconds and may be fractional. It bounds the polling only: threads are
        // not stopped at the deadline, and leaving the block still waits for them.
        const Clock::time_point deadline =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(limits.max_activation_time));
        // A finished card stays done in every later round; this set keeps it from being reported
        // and counted twice.
        std::set<const device::VTDevice*> completed_devices;
        while (Clock::now() < deadline && any_running(progress, lock)) {
            core::sleep_unless_interrupted(limits.poll_interval);
            for (const device::VTDevicePtr& card : vt_devices) {
                const DoneState state = read_done(progress, card.get(), lock);
                if (!state.done || completed_devices.contains(card.get())) continue;
                // The bar's count is the number of cards reported so far, so the first one prints
                // as "1/3" when there are three. The bar must therefore be advanced after the line
                // is printed.
                const auto number = static_cast<std::size_t>(bar.count()) + 1;
                bar.print_above(std::to_string(number) + "/" + std::to_string(total) + " done: Device " +
                                card->vt_pci_address() + " - " + (state.success ? "SUCCESS" : "FAILED"));
                completed_devices.insert(card.get());
                bar.update(1);
            }
            // Draws even in a round where no card finished, so the elapsed time keeps moving.
            bar.refresh();
        }
        {
            // The lock is held over the whole pass, so no thread can record its result between the
            // check of an entry and its timeout mark.
            std::lock_guard guard(lock);
            for (auto& [card, entry] : progress) {
                if (entry.activation_done) continue;
                entry.activation_done = true;
                entry.success = false;
                entry.reason = "Activation timed out";
            }
        }
    }
    // Ends the bar's line first, so the results start on a line of their own.
    bar.close();
    display_activation_results(vt_devices, progress);
    device::VTDeviceList successful_devices;
    for (const device::VTDevicePtr& card : vt_devices) {
        if (progress.at(card.get()).success) successful_devices.push_back(card);
    }
    // True only when every card succeeded; with no cards 0 == 0 also gives true, beside an empty
    // list.
    return {successful_devices.size() == total, successful_devices};
}

}  // namespace kora_installer::utils::installation
