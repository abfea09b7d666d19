/*
 * Turns the comparison results of an install into one reset recommendation and prints it.
 * analyze_reset_requirements collects the cards with pending firmware and those whose MFRL
 * register asks for a rescan, merges them without duplicates, settles on one strategy and gives
 * each card a reason. display_reset_recommendations stores that analysis first and then prints it,
 * leaving the part that depends on the method to print_block. Cards are told apart by object,
 * while the strategy and the reasons carry PCI addresses, so printing looks device paths up by
 * address again.
 */
#include "kora_installer/utils/firmware/reset_advice.hpp"

#include <algorithm>
#include <set>

#include "kora_installer/utils/core/commands.hpp"
#include "kora_installer/utils/core/constants.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/device/register_access.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/output/display.hpp"

namespace kora_installer::utils::firmware {
namespace {

using device::VTDeviceList;
using infrastructure::ConsoleLine;
using infrastructure::print;

// The parentheses matter: with braces this would be a string of two characters, not sixty dashes.
const std::string kBlockRule(60, '-');

std::vector<std::string> addresses_of(const VTDeviceList& cards) {
    std::vector<std::string> out;
    for (const auto& card : cards) out.push_back(card->vt_pci_address());
    return out;
}

// Compares the objects' identity, not their addresses, so both lists must hold handles to the same
// card objects.
bool holds(const VTDeviceList& cards, const device::VTDevice* card) {
    return std::any_of(cards.begin(), cards.end(), [&](const auto& other) { return other.get() == card; });
}

// The card's tools' device path for a printed command, quoted for the shell so that the administrator
// can paste the line whatever a card reported; absent when no card of the run has the address and a path.
std::optional<std::string> device_path_for(const VTDeviceList& vt_devices, const std::string& address) {
    // A card with the right address but no path does not end the search; a later card with the
    // same address may still supply one.
    for (const auto& card : vt_devices) {
        if (card->vt_pci_address() != address) continue;
        const auto& path = card->pdt_address();
        if (path && !path->empty()) return core::shell_quote(*path);
    }
    return std::nullopt;
}

void print_address_list(const std::vector<std::string>& addresses, std::string_view suffix = "") {
    for (const auto& address : addresses) print(ConsoleLine("   - ").foreign(address).add(suffix));
}

// Prints the part of the report that belongs to the chosen method. The cases share `head`, which
// takes the reason from the strategy; only the title, the impact and the commands differ.
void print_block(const PoolResetStrategy& strategy, const VTDeviceList& vt_devices) {
    const auto head = [&](std::string_view title, std::string_view impact) {
        print(title);
        print(kBlockRule);
        print(ConsoleLine("   Reason: ").foreign(strategy.reason));
        print(std::string("   Impact: ") + std::string(impact) + "\n");
    };
    // A missing list becomes an empty one, so the cases below need only test for emptiness.
    const std::vector<std::string> affected = strategy.affected_devices.value_or(std::vector<std::string>{});
    switch (strategy.method) {
        case ResetMethod::BMC_REBOOT:
            head("[BMC] BMC REBOOT REQUIRED", "BMC-level reset, no host downtime");
            print("   COMMAND (execute from DPU Arm or host with BMC access):");
            print("      ipmitool mc reset cold");
            break;
        case ResetMethod::VENTARO_REBOOT:
            head("[L3] VENTARO SYSTEM REBOOT (Level 3 - No Host Reboot)",
                 "Device-level reset, no host downtime");
            print("   COMMANDS (execute for each device):");
            // The Level 3 reset acts on one device at a time, hence a command for each address.
            // Without a device path the PCI address itself becomes the target, quoted in the same
            // way.
            for (const auto& address : strategy.all_devices) {
                const std::string target =
                    device_path_for(vt_devices, address).value_or(core::shell_quote(address));
                print(ConsoleLine("      cvxfwreset -d ").foreign(target).add(" -y -l 3 --sync 1 r"));
            }
            break;
        case ResetMethod::SYSTEM_LEVEL_RESET: {
            head("SYSTEM LEVEL RESET (Level 4 - Host Reboot Required)", "Host reboot affects ALL devices");
            if (!affected.empty()) {
                print("   Devices that don't support Level 3:");
                print_address_list(affected, " (Level 4 only)");
            }
            print();
            print("   STEPS:");
            print("      1. Execute the cvxfwreset command:");
            // One target is enough here, because the command affects all the devices. The
            // placeholder stays in the printed line when no card of the strategy has a device
            // path.
            std::string target = "<pdt-device>";
            for (const auto& card : vt_devices) {
                const auto& all = strategy.all_devices;
                // Only cards the strategy covers may supply the target. The first one with a path
                // wins, in the order of `vt_devices` and not in that of the strategy.
                if (std::find(all.begin(), all.end(), card->vt_pci_address()) == all.end()) continue;
                if (const auto path = device_path_for(vt_devices, card->vt_pci_address())) {
                    target = *path;
                    break;
                }
            }
            print(ConsoleLine("         cvxfwreset -d ").foreign(target).add(" -l 1 -t 4 r"));
            print("      2. Perform a warm reboot of the host:");
            print("         reboot");
            print("   Note: Step 1 affects ALL Ventaro devices, Step 2 completes the reset process");
            break;
        }
        case ResetMethod::POWER_CYCLE:
            head("[PC] FULL POWER CYCLE REQUIRED", "Full host shutdown and manual power cycle");
            if (!affected.empty()) {
                print("   Devices requiring power cycle:");
                print_address_list(affected);
            }
            print();
            print("   STEPS:");
            print("      1. Save ALL work and notify users");
            print("      2. Manually power cycle the host");
            print("      3. Power on and verify firmware activation");
            break;
    }
}

}  // namespace

std::optional<ResetRequirements> analyze_reset_requirements(
    const device::DeviceComparisonResults& comparison_results, const VTDeviceList& vt_devices) {
    VTDeviceList devices_with_pending;
    // Keyed by the raw card pointer, the same key determine_pool_reset_strategy looks up.
    DevicePendingComponents device_pending_components;
    for (const auto& result : comparison_results) {
        if (!result.has_pending) continue;
        devices_with_pending.push_back(result.device);
        std::set<std::string> keys;
        for (const auto& [key, record] : result.components)
            if (record.pending) keys.insert(key);
        // Stored even when `keys` is empty. The pool strategy reads a wholly empty table as "every
        // card needs a card-side reset", so each pending card must have its entry.
        device_pending_components[result.device.get()] = std::move(keys);
    }
    // The lookup with [] inserts nothing here, since the loop above made an entry for every card
    // of this list.
    std::vector<std::string> bmc_pending_addresses;
    for (const auto& card : devices_with_pending)
        if (device_pending_components[card.get()].contains("bmc"))
            bmc_pending_addresses.push_back(card->vt_pci_address());

    // Goes through all the cards of the run, not only the pending ones: a register can ask for a
    // reset on a card that has no pending version. The comparison with true keeps unreadable
    // registers out.
    VTDeviceList devices_with_mfrl;
    for (const auto& card : vt_devices)
        if (device::RegisterOperations::get_mfrl_pci_rescan_required(*card) == true)
            devices_with_mfrl.push_back(card);

    // The union of both lists, pending cards first. With A and B pending and B and C asking
    // through the register, the result is A, B, C.
    VTDeviceList devices_needing_reset;
    for (const auto* list : {&devices_with_pending, &devices_with_mfrl})
        for (const auto& card : *list)
            if (!holds(devices_needing_reset, card.get())) devices_needing_reset.push_back(card);
    if (devices_needing_reset.empty()) return std::nullopt;

    // The strategy's fields are const, so it can be neither default-made nor assigned later. The
    // empty optional lets either branch construct it in place.
    std::optional<PoolResetStrategy> strategy;
    if (!devices_with_mfrl.empty()) {
        // The pool strategy is not consulted here, so the cards' queried capabilities play no
        // part. With A and B pending and only B's register asking, the reason counts 1 device,
        // all_devices holds A and B, and affected_devices holds B alone.
        strategy.emplace(PoolResetStrategy{
            ResetMethod::SYSTEM_LEVEL_RESET, "4",
            "MFRL register requires SLR for " + std::to_string(devices_with_mfrl.size()) + " device(s)",
            "cvxfwreset -d <any-device> -l 1 -t 4 r", addresses_of(devices_needing_reset),
            addresses_of(devices_with_mfrl)});
    } else {
        // No register asks at this point, so the list consists of the pending cards alone, each of
        // which has an entry in the table.
        strategy.emplace(determine_pool_reset_strategy(devices_needing_reset, device_pending_components));
    }

    DeviceReasons device_reasons;
    // Builds each reason from up to two parts. The keys come from a set and so in alphabetical
    // order: "atf" and "nic" pending plus the register give "Pending ATF, NIC_FW and MFRL
    // pci_rescan_required=1".
    for (const auto& card : devices_needing_reset) {
        std::vector<std::string> parts;
        if (holds(devices_with_pending, card.get())) {
            std::vector<std::string> names;
            for (const auto& key : device_pending_components[card.get()])
                names.push_back(output::component_display_name(key));
            // A result can be marked pending without any pending component record. It then adds no
            // part here, and the card ends as "Unknown requirement" unless its register asks.
            if (!names.empty()) parts.push_back("Pending " + core::join(names, ", "));
        }
        if (holds(devices_with_mfrl, card.get())) parts.emplace_back("MFRL pci_rescan_required=1");
        device_reasons.set(card->vt_pci_address(),
                           parts.empty() ? "Unknown requirement" : core::join(parts, " and "));
    }
    return ResetRequirements{std::move(*strategy), std::move(device_reasons),
                             std::move(bmc_pending_addresses)};
}

void display_reset_recommendations(const device::DeviceComparisonResults& devices_analysis,
                                   const VTDeviceList& vt_devices) {
    const auto analysis = analyze_reset_requirements(devices_analysis, vt_devices);
    if (!analysis) {
        // Drops the analysis of an earlier call, which get_reset_analysis would otherwise still
        // return.
        clear_reset_analysis();
        return;
    }
    const auto& strategy = analysis->strategy;
    // Passes copies, because the report below goes on reading the same analysis.
    store_reset_analysis(strategy, analysis->device_reasons);

    const std::string rule(core::CONST_SEPERATOR_LENGTH, '=');
    print("FIRMWARE ACTIVATION REQUIRED");
    print(rule);
    print("[!]  Some devices require reset for firmware activation.");
    print();
    print("DEVICES REQUIRING RESET:");
    for (const auto& [address, reason] : analysis->device_reasons)
        print(ConsoleLine("   - ").foreign(address).add(": ").add(reason));
    print();
    print_block(strategy, vt_devices);
    // When the method is the BMC reboot, the block above has already given this command. Any other
    // method leaves the BMC part to be advised separately.
    if (strategy.method != ResetMethod::BMC_REBOOT && !analysis->bmc_pending_addresses.empty()) {
        print();
        print("   Additionally, BMC firmware requires a separate BMC reboot:");
        print_address_list(analysis->bmc_pending_addresses);
        print("   COMMAND: ipmitool mc reset cold");
    }
    print();
    // Counts strategy.all_devices, which can be fewer than the cards listed above. With A pending
    // only "bmc" and B pending "atf", and no register asking, the strategy covers B alone, and A
    // appears in the additional BMC list.
    print("SUMMARY: Using " + std::string(device::name(strategy.method)) + " (Level " + strategy.level +
          ") for ALL " + std::to_string(strategy.all_devices.size()) + " device(s)");
    print(rule);
}

}  // namespace kora_installer::utils::firmware
