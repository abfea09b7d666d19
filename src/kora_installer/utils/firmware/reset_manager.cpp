/*
 * Learns which resets a card supports and picks one for a group of cards. ResetManager runs the
 * cvxfwreset query and parses its text into four capability maps, which
 * determine_pool_reset_strategy later reads from each card's manager. The queries must therefore
 * come before the decision: a card without a stored answer counts as needing a power cycle. The
 * decision itself is made from the weakest card upwards, and the last analysis is held in a single
 * mutex-guarded store that the free functions at the end forward to.
 */
#include "kora_installer/utils/firmware/reset_manager.hpp"

#include "kora_installer/utils/core/commands.hpp"
#include "kora_installer/utils/core/regex.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/vt_utils.hpp"

namespace kora_installer::utils::firmware {
namespace {

using core::Regex;

// A number the tool did not list counts as unsupported, just like one it listed as such.
bool is_supported(const CapabilityMap& map, const std::string& key) {
    const auto* entry = map.get(key);
    return entry != nullptr && entry->supported;
}

// Returns a reference into `capabilities`, so the parser writes straight into the right map. Names
// other than the first three fall through to the request method map, which serves the
// "request_method" header.
CapabilityMap& section_map(ResetCapabilities& capabilities, std::string_view section) {
    if (section == "levels") return capabilities.reset_levels;
    if (section == "types") return capabilities.reset_types;
    if (section == "sync") return capabilities.reset_sync;
    return capabilities.reset_request_method;
}

std::vector<std::string> addresses(const std::vector<const device::VTDevice*>& cards) {
    std::vector<std::string> out;
    out.reserve(cards.size());
    for (const auto* card : cards) out.push_back(card->vt_pci_address());
    return out;
}

}  // namespace

// The two keys match the options of the advised command, `-l 3 --sync 1`; both must be supported,
// and the keys are text, not numbers.
bool ResetCapabilities::supports_ventaro_system_reboot() const {
    return is_supported(reset_levels, "3") && is_supported(reset_sync, "1");
}

// Matches the advised `-l 1 -t 4`: the level and the type are looked up in separate maps.
bool ResetCapabilities::supports_system_level_reset() const {
    return is_supported(reset_levels, "1") && is_supported(reset_types, "4");
}

bool ResetManager::query_reset_capabilities(const device::VTDevice& device) {
    const std::string address = device.vt_pci_address();
    const auto& pdt_address = device.pdt_address();
    if (!pdt_address || pdt_address->empty()) {
        infrastructure::print("WARN: No PDT address for " + address + " - cannot query reset capabilities");
        return false;
    }
    // The path is quoted so that it stays one argument of the command line.
    const std::string command = "cvxfwreset -d " + core::shell_quote(*pdt_address) + " q";
    const auto result = core::run_command(command);
    // Logged before the status is checked, so the output of a failed query is kept as well.
    write_to_file(card_log_name(address, "_cvxfwreset_query"), command, result.output, &device);
    if (result.status != 0) {
        infrastructure::print("WARN: Failed to query reset capabilities for " + address + ": " +
                              result.output);
        return false;
    }
    // Replaces the earlier answer as a whole. Success means only that the tool returned 0: if no
    // line is recognised, the maps are present but empty, and the card later falls to the power
    // cycle.
    reset_capabilities = _parse_cvxfwreset_output(result.output);
    return true;
}

// Goes through the answer line by line, trying a header first, then the reason, the timestamp and
// last a capability. The patterns are static, so they are built once and shared by later calls.
ResetCapabilities ResetManager::_parse_cvxfwreset_output(std::string_view output) {
    // Each header opens the section its capability lines belong to, until the next header.
    static const std::pair<Regex, std::string_view> headers[] = {
        {Regex(R"(Reset-levels?\s*:)"), "levels"},
        {Regex(R"(Reset-types?\s*\()"), "types"},
        {Regex(R"(Reset\s+sync\s*\()"), "sync"},
        {Regex(R"(Reset\s+request\s+method\s*\()"), "request_method"},
    };
    static const Regex reason(R"(Reset-reason:\s*(.+)$)");
    static const Regex timestamp(R"(Timestamp.*?:\s*(\d+)$)");
    // For "3: Some text -Supported (default)" the groups are "3", "Some text", "Supported" and
    // "(default)". The last group is absent when the line has no default mark.
    static const Regex capability(R"(^(\d+):\s*(.+?)\s*-(Not\s+Supported|Supported)\s*(\(default\))?\s*$)");

    ResetCapabilities capabilities;
    std::optional<std::string_view> section;
    for (const auto& raw_line : core::splitlines(output)) {
        // Indentation has to go first, because a capability line must begin with its number.
        const std::string line = core::strip(raw_line);
        const auto header = std::find_if(std::begin(headers), std::end(headers), [&](const auto& entry) {
            return entry.first.match(line).has_value();
        });
        if (header != std::end(headers)) {
            // Stays in force across reason, timestamp and unrecognised lines. Before the first
            // header there is no section, and capability lines are dropped.
            section = header->second;
        } else if (const auto match = reason.match(line)) {
            capabilities.reset_reason = core::strip(*match->group(1));
        } else if (const auto match = timestamp.search(line)) {
            capabilities.last_cold_reset_timestamp = *match->group(1);
        } else if (const auto match = section ? capability.match(line) : std::nullopt) {
            // The same number can occur in several sections, so the section decides the map: "1"
            // under the levels and "1" under the sync header are separate entries. A "Not
            // Supported" line is kept too, with `supported` false.
            section_map(capabilities, *section)
                .set(*match->group(1),
                     CapabilityEntry{*match->group(3) == "Supported", core::strip(*match->group(2)),
                                     match->group(4).has_value()});
        }
    }
    return capabilities;
}

// Works in two passes: it first separates the cards that need a card-side reset from those with
// only BMC firmware pending, then sorts the former by the resets they support. The grouping lists
// borrow pointers from `devices_with_pending`; the result holds only addresses and text.
PoolResetStrategy determine_pool_reset_strategy(const device::VTDeviceList& devices_with_pending,
                                                const DevicePendingComponents& device_pending_components) {
    std::vector<const device::VTDevice*> dpu_reset_devices;
    std::vector<const device::VTDevice*> bmc_only_devices;
    for (const auto& card : devices_with_pending) {
        if (device_pending_components.empty()) {
            dpu_reset_devices.push_back(card.get());
            continue;
        }
        const auto found = device_pending_components.find(card.get());
        // In a table that has entries, a card without one is left out altogether.
        if (found == device_pending_components.end()) continue;
        const auto& keys = found->second;
        // One key besides "bmc" is enough: {"atf", "bmc"} goes to the card-side group, {"bmc"}
        // alone to the BMC group.
        if (std::any_of(keys.begin(), keys.end(), [](const std::string& key) { return key != "bmc"; })) {
            dpu_reset_devices.push_back(card.get());
        } else if (keys.contains("bmc")) {
            bmc_only_devices.push_back(card.get());
        }
    }

    // Holds only when no card needs a card-side reset. Otherwise the BMC-only cards appear in none
    // of the strategies below, and the caller has to report them itself.
    if (dpu_reset_devices.empty() && !bmc_only_devices.empty()) {
        return {ResetMethod::BMC_REBOOT, "bmc",
                "Only BMC firmware is pending on " + std::to_string(bmc_only_devices.size()) + " device(s)",
                "ipmitool mc reset cold", addresses(bmc_only_devices)};
    }

    std::vector<const device::VTDevice*> supports_level_3;
    std::vector<const device::VTDevice*> supports_level_4;
    std::vector<const device::VTDevice*> needs_power_cycle;
    // Each card lands in exactly one list, and Level 3 is tried first, so a card that supports
    // both forms counts as Level 3. Never queried, failed on its first query or supporting neither
    // form all mean a power cycle.
    for (const auto* card : dpu_reset_devices) {
        const auto& capabilities = card->reset_manager().reset_capabilities;
        if (!capabilities) {
            needs_power_cycle.push_back(card);
        } else if (capabilities->supports_ventaro_system_reboot()) {
            supports_level_3.push_back(card);
        } else if (capabilities->supports_system_level_reset()) {
            supports_level_4.push_back(card);
        } else {
            needs_power_cycle.push_back(card);
        }
    }

    auto all_addresses = addresses(dpu_reset_devices);
    // From here the most demanding card decides for the whole group: Level 3 is advised only if no
    // card fell into the other two lists.
    if (needs_power_cycle.empty() && supports_level_4.empty()) {
        return {ResetMethod::VENTARO_REBOOT, "3",
                "All " + std::to_string(dpu_reset_devices.size()) + " device(s) support Level 3 reset",
                "cvxfwreset -d <each-device> -y -l 3 --sync 1 r", std::move(all_addresses)};
    }
    if (needs_power_cycle.empty()) {
        // With two Level 3 cards and one Level 4 card, the reason counts 1 device, all_devices
        // holds three addresses and affected_devices only the one that rules out Level 3.
        return {ResetMethod::SYSTEM_LEVEL_RESET,
                "4",
                std::to_string(supports_level_4.size()) +
                    " device(s) don't support Level 3, but all support Level 4",
                "cvxfwreset -d <any-device> -l 1 -t 4 r",
                std::move(all_addresses),
                addresses(supports_level_4)};
    }
    // A single card in `needs_power_cycle` is enough to get here, whatever the others support.
    return {ResetMethod::POWER_CYCLE,
            "manual",
            std::to_string(needs_power_cycle.size()) + " device(s) require full power cycle",
            "shutdown -h now && <manual power cycle>",
            std::move(all_addresses),
            addresses(needs_power_cycle)};
}

ResetAnalysisStorage& ResetAnalysisStorage::instance() {
    // Made once, on first use, whichever thread gets there first.
    static ResetAnalysisStorage storage;
    return storage;
}

void ResetAnalysisStorage::store(PoolResetStrategy strategy, DeviceReasons device_reasons) {
    std::lock_guard lock(mutex_);
    // Uses emplace because the const fields of the strategy rule out assignment; an earlier
    // analysis is destroyed first.
    stored_.emplace(ResetAnalysis{std::move(strategy), std::move(device_reasons)});
}

// The copy is made while the lock is held, so a later store or clear cannot change what the caller
// received.
std::optional<ResetAnalysis> ResetAnalysisStorage::get() const {
    std::lock_guard lock(mutex_);
    return stored_;
}

void ResetAnalysisStorage::clear() {
    std::lock_guard lock(mutex_);
    stored_.reset();
}

void store_reset_analysis(PoolResetStrategy strategy, DeviceReasons device_reasons) {
    ResetAnalysisStorage::instance().store(std::move(strategy), std::move(device_reasons));
}

std::optional<ResetAnalysis> get_reset_analysis() {
    return ResetAnalysisStorage::instance().get();
}

void clear_reset_analysis() {
    ResetAnalysisStorage::instance().clear();
}

}  // namespace kora_installer::utils::firmware
