/*
 * Turns a card's stored firmware versions into one state per component, then folds the states into
 * per-card flags, report buckets and an exit status. analyze_device_versions picks the version
 * slots, takes each state from _determine_component_state and fills the records and flags.
 * build_comparison_summary and determine_exit_code judge by those results alone and compare no
 * versions again, so a new state or flag has to be carried through all of these steps.
 */
#include "kora_installer/utils/device/comparison_analysis.hpp"

#include <algorithm>
#include <stdexcept>

#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/core/utils.hpp"
#include "kora_installer/utils/device/vt_device.hpp"

namespace kora_installer::utils::device {
namespace {

// Insertion order is kept, and analyze_device_versions inserts in the order of component_specs, so
// "atf" comes before "uefi" in each getter's list.
std::vector<std::string> keys_in_state(const ComponentRecords& components, ComponentState state) {
    std::vector<std::string> keys;
    for (const auto& [key, record] : components) {
        if (record.state == state) keys.push_back(key);
    }
    return keys;
}

bool names_no_version(const std::optional<std::string>& version) {
    return !version || is_placeholder_version(*version);
}

// An error message read back where a version should stand.
bool reads_as_error(const std::string& version) {
    // Upper-casing first lets one search cover each spelling: "Failed to fetch version" becomes
    // "FAILED TO FETCH VERSION" and counts as an error.
    const std::string upper = core::to_upper_ascii(version);
    return core::contains(upper, "ERROR") || core::contains(upper, "FAILED");
}

}  // namespace

bool is_placeholder_version(std::string_view version) {
    return version == core::NOT_AVAILABLE || version.empty() || version == "Not Supported";
}

bool is_real_pending_version(std::string_view pending_version, std::string_view running_version) {
    // With 1.2 running, a pending 1.3 counts, while a pending 1.2 or "N/A" does not.
    return !is_placeholder_version(pending_version) && pending_version != running_version;
}

std::vector<std::string> DeviceComparisonResult::get_matching_components() const {
    return keys_in_state(components, ComponentState::MATCH);
}

std::vector<std::string> DeviceComparisonResult::get_pending_match_components() const {
    return keys_in_state(components, ComponentState::PENDING_MATCH);
}

std::vector<std::string> DeviceComparisonResult::get_mismatched_components() const {
    return keys_in_state(components, ComponentState::MISMATCH);
}

std::vector<std::string> DeviceComparisonResult::get_unavailable_components() const {
    return keys_in_state(components, ComponentState::UNAVAILABLE);
}

ComponentState _determine_component_state(const std::optional<std::string>& current_version,
                                          const std::optional<std::string>& target_version,
                                          const std::optional<std::string>& pending_version,
                                          bool runtime_mode) {
    // This test has to come first: names_no_version guards the dereference in the second operand,
    // and an unreadable running version must not be reported as a mismatch or be covered by a
    // matching pending one.
    if (names_no_version(current_version) || reads_as_error(*current_version)) {
        return ComponentState::UNAVAILABLE;
    }
    if (names_no_version(target_version)) return ComponentState::UNAVAILABLE;

    const bool running_match = core::is_version_match(target_version, current_version);
    // The empty test keeps a blank pending text out of the version comparison. Placeholders such
    // as "N/A" are not filtered here; analyze_device_versions drops them before the call.
    const bool pending_match = pending_version && !pending_version->empty() &&
                               core::is_version_match(target_version, pending_version);
    // The condition groups as (running or pending) before the question mark. Target 2.0, running
    // 1.0 and pending 2.0 give MATCH here; outside runtime mode the same values reach the last
    // line and give PENDING_MATCH.
    if (runtime_mode)
        return running_match || pending_match ? ComponentState::MATCH : ComponentState::MISMATCH;
    if (running_match) return ComponentState::MATCH;
    return pending_match ? ComponentState::PENDING_MATCH : ComponentState::MISMATCH;
}

DeviceComparisonResult analyze_device_versions(const VTDevicePtr& device,
                                               const firmware::TargetVersions& target_versions,
                                               AnalysisOptions options) {
    if (!device) throw std::invalid_argument("analyze_device_versions: no card given");
    // Both slots are taken from the same side of the install, so that a running version is never
    // judged together with a pending one read at another stage.
    const FirmwareState running_slot =
        options.install_mode ? FirmwareState::POST_RUNNING : FirmwareState::PRE_RUNNING;
    const FirmwareState pending_slot =
        options.install_mode ? FirmwareState::POST_PENDING : FirmwareState::PRE_PENDING;

    DeviceComparisonResult result;
    result.device = device;
    const DeviceType type = device->device_type();
    for (const auto& [key, component] : component_specs) {
        // A component the card type lacks gets no record at all. An UNAVAILABLE record in its
        // place would set has_unavailable and rule out all_match.
        if (!is_component_supported(component, type)) continue;
        // A version the card did not report becomes "N/A", which is_placeholder_version
        // recognises, so its absence ends up as UNAVAILABLE.
        std::string running = core::format_value(device->firmware.get_version(component, running_slot));
        std::string pending = core::format_value(device->firmware.get_version(component, pending_slot));

        // Every supported component has a key; a missing one reads as a missing target all the same.
        const std::optional<std::string> target_key = get_target_fw_key(component, type);
        const std::string* target_value = target_key ? target_versions.get(*target_key) : nullptr;
        std::string target =
            target_value ? core::format_value(*target_value) : std::string(core::NOT_AVAILABLE);

        std::optional<std::string> record_pending;
        if (is_real_pending_version(pending, running)) record_pending = std::move(pending);

        // The state is judged before the strings are moved into the record below; after those
        // moves their content could no longer be relied on.
        const ComponentState state =
            _determine_component_state(running, target, record_pending, options.runtime_mode);
        if (record_pending) result.has_pending = true;
        if (state == ComponentState::MISMATCH) result.has_mismatch = true;
        if (state == ComponentState::UNAVAILABLE) result.has_unavailable = true;

        std::optional<std::string> fetch_error;
        if (state == ComponentState::UNAVAILABLE) fetch_error = std::string(FETCH_ERROR_TEXT);
        const std::string component_key(key);
        result.components.set(component_key,
                              ComponentComparisonRecord{.component = component_key,
                                                        .target = std::move(target),
                                                        .running = std::move(running),
                                                        .pending = std::move(record_pending),
                                                        .state = state,
                                                        .fetch_error = std::move(fetch_error)});
    }

    const auto& records = result.components;
    const auto in_state = [&](ComponentState state) {
        // The returned predicate holds its own copy of the state, because the outer lambda's
        // parameter is gone by the time the algorithm calls it.
        return [state](const auto& entry) { return entry.second.state == state; };
    };
    const bool has_records = !records.empty();
    // all_of is true for an empty range, so without has_records a card with no supported component
    // would count as fully matching.
    result.all_match =
        has_records && std::all_of(records.begin(), records.end(), in_state(ComponentState::MATCH));
    const bool has_pending_match =
        std::any_of(records.begin(), records.end(), in_state(ComponentState::PENDING_MATCH));
    const bool all_match_or_pending = std::all_of(records.begin(), records.end(), [](const auto& entry) {
        return entry.second.state == ComponentState::MATCH ||
               entry.second.state == ComponentState::PENDING_MATCH;
    });
    // The PENDING_MATCH requirement keeps this flag exclusive with all_match. "atf" MATCH with
    // "nic" PENDING_MATCH is ready; one further MISMATCH or UNAVAILABLE record makes it false.
    result.pending_ready =
        has_records && has_pending_match && all_match_or_pending && !result.has_unavailable;
    return result;
}

namespace {

using Json = nlohmann::ordered_json;

Json optional_text(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

Json identity_entry(const VTDevice& device) {
    Json entry = Json::object();
    entry["pci_address"] = device.vt_pci_address();
    entry["psid"] = core::format_value(device.psid());
    entry["serial"] = core::format_value(device.serial_number());
    entry["device_type"] = core::to_upper_ascii(device.vt_type());
    return entry;
}

enum class DetailFields { WITH_PENDING, WITH_ERROR };

Json component_details(const DeviceComparisonResult& result, const std::vector<std::string>& keys,
                       DetailFields fields) {
    Json details = Json::object();
    for (const std::string& key : keys) {
        const ComponentComparisonRecord& record = result.components.at(key);
        Json detail = Json::object();
        detail["target"] = record.target;
        detail["running"] = record.running;
        if (fields == DetailFields::WITH_PENDING) {
            detail["pending"] = optional_text(record.pending);
        } else {
            detail["error"] = optional_text(record.fetch_error);
        }
        details[key] = std::move(detail);
    }
    return details;
}

void add_mismatch_keys(Json& entry, const DeviceComparisonResult& result) {
    const std::vector<std::string> mismatched = result.get_mismatched_components();
    entry["mismatched_components"] = mismatched;
    entry["component_details"] = component_details(result, mismatched, DetailFields::WITH_PENDING);
}

}  // namespace

ComparisonSummary build_comparison_summary(const DeviceComparisonResults& results, bool include_3ps) {
    // The buckets start as arrays so that one no card falls into is written as [] and not as null.
    Json matching = Json::array();
    Json pending_activation = Json::array();
    Json mismatched = Json::array();
    Json unavailable = Json::array();
    Json mixed = Json::array();
    Json faulty = Json::array();

    for (const DeviceComparisonResult& result : results) {
        if (!result.device) throw std::invalid_argument("build_comparison_summary: a result without a card");
        Json entry = identity_entry(*result.device);
        // The entry is copied before the branches below add keys to it or move it away, so the
        // faulty list holds identity fields only. The card still goes into its version bucket as
        // well.
        if (include_3ps && result.device->hw_3p_switch_faulty()) faulty.push_back(entry);

        // The order of the branches decides the bucket. The mixed case must precede the two
        // single-flag cases, or a card with "uefi" MISMATCH and "nic" UNAVAILABLE would land under
        // mismatched and its unreadable component would go unlisted. An UNAVAILABLE record beside
        // a PENDING_MATCH one leads to the unavailable bucket.
        if (result.all_match) {
            matching.push_back(std::move(entry));
        } else if (result.pending_ready) {
            const std::vector<std::string> pending = result.get_pending_match_components();
            entry["pending_components"] = pending;
            entry["component_details"] = component_details(result, pending, DetailFields::WITH_PENDING);
            pending_activation.push_back(std::move(entry));
        } else if (result.has_mismatch && result.has_unavailable) {
            add_mismatch_keys(entry, result);
            entry["unavailable_components"] = result.get_unavailable_components();
            mixed.push_back(std::move(entry));
        } else if (result.has_mismatch) {
            add_mismatch_keys(entry, result);
            mismatched.push_back(std::move(entry));
        } else if (result.has_unavailable) {
            const std::vector<std::string> failed = result.get_unavailable_components();
            entry["failed_components"] = failed;
            entry["component_details"] = component_details(result, failed, DetailFields::WITH_ERROR);
            unavailable.push_back(std::move(entry));
        } else {
            // Only a card without a single record gets here, since any record leads to one of the
            // branches above; its entry carries identity fields alone.
            unavailable.push_back(std::move(entry));
        }
    }

    Json statistics = Json::object();
    // The sizes are read before the arrays are moved into the summary, as a moved-from array would
    // report 0. The five buckets add up to the total, while "3ps_issue" overlaps them.
    statistics["total"] = results.size();
    statistics["matching"] = matching.size();
    statistics["pending_activation"] = pending_activation.size();
    statistics["mismatched"] = mismatched.size();
    statistics["unavailable"] = unavailable.size();
    statistics["mixed"] = mixed.size();
    if (include_3ps) statistics["3ps_issue"] = faulty.size();

    Json summary = Json::object();
    summary["matching_devices"] = std::move(matching);
    summary["pending_activation_devices"] = std::move(pending_activation);
    summary["mismatched_devices"] = std::move(mismatched);
    summary["unavailable_devices"] = std::move(unavailable);
    summary["mixed_devices"] = std::move(mixed);
    summary["statistics"] = std::move(statistics);
    if (include_3ps) summary["three_port_switch_faulty_devices"] = std::move(faulty);
    return summary;
}

int determine_exit_code(const DeviceComparisonResults& results,
                        const VTDeviceList& installation_failed_devices) {
    if (!installation_failed_devices.empty()) return 1;
    const auto any = [&](bool DeviceComparisonResult::*flag) {
        return std::any_of(results.begin(), results.end(), [&](const auto& result) { return result.*flag; });
    };
    // Mismatches are looked for across the whole run before unavailable versions: one card with an
    // unread version followed by one that mismatches gives 1, not 2. PENDING_MATCH sets neither
    // flag and so leaves the status at 0.
    if (any(&DeviceComparisonResult::has_mismatch)) return 1;
    if (any(&DeviceComparisonResult::has_unavailable)) return 2;
    return 0;
}

}  // namespace kora_installer::utils::device
