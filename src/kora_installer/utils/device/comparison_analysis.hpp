// The one judge of a card's firmware versions against the target versions, shared by the compare mode and
// the verification after an install: the state of one component, the per-card result with its summary
// flags, the buckets of a whole run and the exit status they give. Records carry the lower-case component
// keys ("atf", "uefi", "nic", "bmc", "cec") in that order; only the reports turn them into display names.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kora_installer/utils/core/ordered_map.hpp"
#include "kora_installer/utils/device/device_types.hpp"
#include "kora_installer/utils/device/vt_device_fwd.hpp"
#include "kora_installer/utils/firmware/target_fw_versions.hpp"

namespace kora_installer::utils::device {

enum class ComponentState { MATCH, PENDING_MATCH, MISMATCH, UNAVAILABLE };

template <>
struct EnumTraits<ComponentState> {
    static constexpr std::string_view type_name = "ComponentState";
    static constexpr std::array<EnumMember<ComponentState, std::string_view>, 4> members{{
        {ComponentState::MATCH, "MATCH", "match"},
        {ComponentState::PENDING_MATCH, "PENDING_MATCH", "pending_match"},
        {ComponentState::MISMATCH, "MISMATCH", "mismatch"},
        {ComponentState::UNAVAILABLE, "UNAVAILABLE", "unavailable"},
    }};
};

// The fetch error of every UNAVAILABLE record.
inline constexpr std::string_view FETCH_ERROR_TEXT = "Failed to fetch version";

// "N/A", "" and "Not Supported", exactly (no trimming, letter case counts): texts that name no version.
bool is_placeholder_version(std::string_view version);

// Whether a pending version counts: it is no placeholder and differs from the running version, as exact
// texts. The comparison and every report that shows a pending column judge a pending version by this one
// rule, so a card never counts as pending in one and not in the other.
bool is_real_pending_version(std::string_view pending_version, std::string_view running_version);

struct ComponentComparisonRecord {
    std::string component;  // the lower-case key
    std::string target;     // "N/A" when the target table lacks the component
    std::string running;    // "N/A" when the card reported none
    // Present only for a real pending version (is_real_pending_version).
    std::optional<std::string> pending;
    ComponentState state = ComponentState::UNAVAILABLE;
    std::optional<std::string> fetch_error;  // FETCH_ERROR_TEXT exactly when UNAVAILABLE

    bool operator==(const ComponentComparisonRecord&) const = default;
};

using ComponentRecords = core::OrderedMap<std::string, ComponentComparisonRecord>;

// One card's comparison. It shares the card with the caller's list and changes nothing on it.
struct DeviceComparisonResult {
    VTDevicePtr device;
    // In comparison order; components the card type lacks have no record.
    ComponentRecords components;
    bool all_match = false;        // at least one record, every record MATCH
    bool has_mismatch = false;     // some record MISMATCH
    bool has_unavailable = false;  // some record UNAVAILABLE
    bool has_pending = false;      // some record carries a pending version, whatever its state
    // Some record PENDING_MATCH, all others MATCH: at target once the pending firmware is activated.
    // Never true together with all_match.
    bool pending_ready = false;

    // The keys of the records in one state, in the records' order; computed on each call.
    std::vector<std::string> get_matching_components() const;
    std::vector<std::string> get_pending_match_components() const;
    std::vector<std::string> get_mismatched_components() const;
    std::vector<std::string> get_unavailable_components() const;
};

using DeviceComparisonResults = std::vector<DeviceComparisonResult>;

// The state of one component. UNAVAILABLE for an absent running version, a placeholder or one that holds
// "ERROR" or "FAILED" in any letter case (an error text read back in place of a version), and for an
// absent or placeholder target; the pending version is not consulted then. Otherwise MATCH when the
// running version matches the target (core::is_version_match); in runtime mode MATCH also when a present,
// non-empty pending version matches; outside it such a pending match gives PENDING_MATCH; else MISMATCH.
ComponentState _determine_component_state(const std::optional<std::string>& current_version,
                                          const std::optional<std::string>& target_version,
                                          const std::optional<std::string>& pending_version = std::nullopt,
                                          bool runtime_mode = false);

// Components and their keys in the order of every comparison.
struct ComponentSpec {
    std::string_view key;
    FirmwareComponent component;
};
inline constexpr std::array<ComponentSpec, 5> component_specs{{
    {"atf", FirmwareComponent::ATF},
    {"uefi", FirmwareComponent::UEFI},
    {"nic", FirmwareComponent::NIC},
    {"bmc", FirmwareComponent::BMC},
    {"cec", FirmwareComponent::CEC},
}};

struct AnalysisOptions {
    bool compare_mode = false;  // names the compare flow's call; changes nothing
    bool install_mode = false;  // the versions read back after the install, not those read before it
    bool runtime_mode = false;  // a matching pending version counts as a match
};

// The card's comparison with the target table, one record per component that its type has: running and
// pending versions from the card's firmware record (post-install slots with install_mode, else the
// pre-install ones), the target under the card type's key, "N/A" where the table lacks it. Changes nothing
// on the card or in the table. std::invalid_argument for a null card.
DeviceComparisonResult analyze_device_versions(const VTDevicePtr& device,
                                               const firmware::TargetVersions& target_versions,
                                               AnalysisOptions options = {});

// An insertion-ordered document: "matching_devices", "pending_activation_devices", "mismatched_devices",
// "unavailable_devices", "mixed_devices" (lists of card entries, each card in exactly one of them, in the
// order of the results), "statistics" (integer counts: "total" and one per bucket) and, with include_3ps,
// "three_port_switch_faulty_devices" (identity entries of the cards whose 3-port-switch fault flag is set)
// with its count "3ps_issue" last in the statistics. A card entry opens with "pci_address", "psid",
// "serial" and "device_type" ("VT3"); absent values are "N/A"; a pending version that is absent is null.
using ComparisonSummary = nlohmann::ordered_json;

ComparisonSummary build_comparison_summary(const DeviceComparisonResults& results, bool include_3ps = false);

// 1 when any installation failed or any card mismatches; else 2 when some version could not be read or
// has no target; else 0 (cards that match once their pending firmware is activated count as success).
int determine_exit_code(const DeviceComparisonResults& results,
                        const VTDeviceList& installation_failed_devices = {});

}  // namespace kora_installer::utils::device
