// Resets that activate burned firmware: what each card supports (the reset tool's query, kept on the
// card's manager), the one reset recommended for every card with pending firmware, and the last such
// recommendation kept for the result document. Nothing here resets a card: the reset tool only ever runs
// its query, and every reset command is advice for the administrator.
#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kora_installer/utils/core/ordered_map.hpp"
#include "kora_installer/utils/device/device_types.hpp"
#include "kora_installer/utils/device/vt_device_fwd.hpp"

namespace kora_installer::utils::firmware {

// The member's name is what the advice prints and the result document carries; the numbers never show.
enum class ResetMethod { VENTARO_REBOOT = 1, SYSTEM_LEVEL_RESET, POWER_CYCLE, BMC_REBOOT };

// One capability line of the reset tool's answer.
struct CapabilityEntry {
    bool supported = false;
    std::string description;
    bool is_default = false;

    bool operator==(const CapabilityEntry&) const = default;
};

// Keyed by the capability number as the tool writes it ("3"), in the order of the answer.
using CapabilityMap = core::OrderedMap<std::string, CapabilityEntry>;

struct ResetCapabilities {
    CapabilityMap reset_levels;
    CapabilityMap reset_types;
    CapabilityMap reset_sync;
    CapabilityMap reset_request_method;
    std::optional<std::string> reset_reason;
    std::optional<std::string> last_cold_reset_timestamp;  // decimal digits as written

    // Level 3 with synchronisation 1: the card resets itself without a host reboot.
    bool supports_ventaro_system_reboot() const;
    // Level 1 with reset type 4: the system-level reset, completed by a warm reboot of the host.
    bool supports_system_level_reset() const;
};

// One per card; the card set-up queries it for every card but VT4 ones.
class ResetManager {
  public:
    // Absent until a query succeeds; a failed query leaves it as it was.
    std::optional<ResetCapabilities> reset_capabilities;

    // Runs the reset tool's query on the card's tools' device path and keeps its answer; false (after a
    // WARN line) when there is no path or the tool fails.
    bool query_reset_capabilities(const device::VTDevice& device);

    // Never fails: lines of any other shape are ignored.
    static ResetCapabilities _parse_cvxfwreset_output(std::string_view output);
};

// The one reset recommended for the cards that need one. Its fields never change once it is made.
struct PoolResetStrategy {
    const ResetMethod method;
    const std::string level;    // "bmc", "3", "4" or "manual"
    const std::string reason;   // one sentence with a card count
    const std::string command;  // a template for the administrator, never run
    const std::vector<std::string> all_devices;
    // The cards that force the method; only the Level 4 and power-cycle forms have them.
    const std::optional<std::vector<std::string>> affected_devices = std::nullopt;
};

// A card's pending component keys ("atf", "uefi", "nic", "bmc", "cec"), keyed by the card object itself.
using DevicePendingComponents = std::unordered_map<const device::VTDevice*, std::set<std::string>>;

// The lowest reset that every card with pending firmware supports. Without pending keys (or with an empty
// table) every card counts as needing a card-side reset; a card whose only pending key is "bmc" needs the
// BMC reboot alone. Runs nothing and prints nothing.
PoolResetStrategy determine_pool_reset_strategy(
    const device::VTDeviceList& devices_with_pending,
    const DevicePendingComponents& device_pending_components = {});

// PCI address to the reason why that card needs a reset, in the order the analysis found them.
using DeviceReasons = core::OrderedMap<std::string, std::string>;

struct ResetAnalysis {
    PoolResetStrategy strategy;
    DeviceReasons device_reasons;
};

// The process's one holder of the last reset analysis. The advice stores or clears it after each install
// and the result document reads it; every access takes the holder's lock.
class ResetAnalysisStorage {
  public:
    static ResetAnalysisStorage& instance();

    void store(PoolResetStrategy strategy, DeviceReasons device_reasons);
    std::optional<ResetAnalysis> get() const;
    void clear();

  private:
    ResetAnalysisStorage() = default;
    mutable std::mutex mutex_;
    std::optional<ResetAnalysis> stored_;
};

void store_reset_analysis(PoolResetStrategy strategy, DeviceReasons device_reasons);
// Absent while nothing is stored.
std::optional<ResetAnalysis> get_reset_analysis();
void clear_reset_analysis();

}  // namespace kora_installer::utils::firmware

namespace kora_installer::utils::device {

template <>
struct EnumTraits<firmware::ResetMethod> {
    static constexpr std::string_view type_name = "ResetMethod";
    static constexpr std::array<EnumMember<firmware::ResetMethod, int>, 4> members{{
        {firmware::ResetMethod::VENTARO_REBOOT, "VENTARO_REBOOT", 1},
        {firmware::ResetMethod::SYSTEM_LEVEL_RESET, "SYSTEM_LEVEL_RESET", 2},
        {firmware::ResetMethod::POWER_CYCLE, "POWER_CYCLE", 3},
        {firmware::ResetMethod::BMC_REBOOT, "BMC_REBOOT", 4},
    }};
};

}  // namespace kora_installer::utils::device
