/*
 * Builds the results document of an upgrade and passes it on to be saved as YAML. Each comparison
 * result is reduced by analysis_of to an UpgradeAnalysis, from which _build_device_data writes the
 * card's block; cards that failed to install have no comparison and get a shorter block directly.
 * The stored reset analysis is fetched once and used for all verified cards, so their reset keys
 * agree with each other. Card blocks stand at the top level of the document under their serial
 * numbers, beside "Summary" and "Device".
 */
#include "kora_installer/utils/output/upgrade_results_document.hpp"

#include <algorithm>
#include <utility>

#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/core/utils.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/output/display.hpp"
#include "kora_installer/utils/output/export.hpp"
#include "kora_installer/utils/output/summary_block.hpp"

namespace kora_installer::utils::output {
namespace {

// Joins the versions recorded before the upgrade with the target, running and pending versions of
// the comparison. The comparison decides which components appear: one without an earlier version
// gets the not-available text, and one known only from before is left out.
UpgradeAnalysis analysis_of(const device::DeviceComparisonResult& result) {
    UpgradeAnalysis analysis{.vt_device = result.device, .components = {}, .upgrade_successful = false};
    const FormattedVersions pre_running =
        get_formatted_versions(*result.device, device::FirmwareState::PRE_RUNNING);
    for (const auto& [key, record] : result.components) {
        // The lookup uses the raw component key; the display name serves only as the key of the
        // stored entry.
        const std::string* pre = pre_running.get(key);
        analysis.components.set(component_display_name(key),
                                ComponentUpgradeEntry{
                                    .pre = pre ? *pre : std::string(core::NOT_AVAILABLE),
                                    .target = record.target,
                                    .post_running = record.running,
                                    .post_pending = record.pending,
                                    .has_pending = record.pending.has_value(),
                                });
    }
    // A card whose new firmware still waits for activation counts as a success as well.
    analysis.upgrade_successful = result.all_match || result.pending_ready;
    return analysis;
}

// Formats the serial number the same way as the "Device" list does, so each name in that list is
// also the key of a card block.
std::string serial_key(const device::VTDevice& card) {
    return core::format_value(card.serial_number());
}

}  // namespace

YamlDocument _build_component_details(const ComponentUpgradeEntry& comp_data) {
    YamlDocument block = YamlDocument::object();
    // Only an empty text drops the key; the not-available text that analysis_of fills in is
    // written out.
    if (!comp_data.pre.empty()) block["Pre Upgrade"] = comp_data.pre;
    if (!comp_data.target.empty()) block["Target (Offline)"] = comp_data.target;
    // A pending version that merely says not available is treated as none: running 1.0 with
    // pending 2.0 gives the two separate keys, while running 1.0 with such a placeholder gives a
    // single "Post Upgrade" of 1.0.
    const bool real_pending = comp_data.post_pending && *comp_data.post_pending != core::NOT_AVAILABLE;
    if (!comp_data.post_running.empty()) {
        if (real_pending) {
            block["Post Upgrade (Running)"] = comp_data.post_running;
            block["Post Upgrade (Pending)"] = *comp_data.post_pending;
        } else {
            block["Post Upgrade"] = comp_data.post_running;
        }
    }
    return block;
}

YamlDocument _build_device_data(const UpgradeAnalysis& analysis,
                                const std::optional<firmware::PoolResetStrategy>& reset_strategy,
                                const firmware::DeviceReasons& device_reasons) {
    const device::VTDevice& card = *analysis.vt_device;
    YamlDocument block = _build_device_metadata(card);
    YamlDocument components = YamlDocument::array();
    YamlDocument pending = YamlDocument::array();
    for (const auto& [name, entry] : analysis.components) {
        components.push_back(name);
        if (entry.has_pending) pending.push_back(name);
    }
    block["Status"] = analysis.upgrade_successful ? "Success" : "Failed";
    block["3PS_Issue"] = card.hw_3p_switch_faulty();
    block["Component"] = std::move(components);
    // Holds either a non-empty list of names or the value false, so a reader of the document has
    // to expect both types.
    block["Pending"] = pending.empty() ? YamlDocument(false) : std::move(pending);
    // These blocks share one level with the fixed keys, so a component's display name must not
    // equal a key such as "Status" or "Pending", whose value it would replace.
    for (const auto& [name, entry] : analysis.components) block[name] = _build_component_details(entry);

    const std::string address = card.vt_pci_address();
    // Cards are matched to the strategy by the exact text of their PCI address, so both sides must
    // write it in the same form. Without a strategy the search is skipped and the card counts as
    // not covered.
    const bool covered =
        reset_strategy && std::find(reset_strategy->all_devices.begin(), reset_strategy->all_devices.end(),
                                    address) != reset_strategy->all_devices.end();
    block["ResetRequired"] = covered;
    if (covered) {
        block["ResetMethod"] = std::string(device::name(reset_strategy->method));
        block["ResetCommand"] = reset_strategy->command;
        if (const std::string* reason = device_reasons.get(address)) block["ResetReason"] = *reason;
    }
    return block;
}

YamlDocument build_upgrade_results_document(const device::DeviceComparisonResults& comparison_results,
                                            const device::VTDeviceList& failed_devices) {
    YamlDocument document = YamlDocument::object();
    device::VTDeviceList analysed;
    for (const auto& result : comparison_results) analysed.push_back(result.device);
    if (!comparison_results.empty())
        document["Summary"] =
            _build_summary_yaml(device::build_comparison_summary(comparison_results, /*include_3ps=*/true),
                                failed_devices, /*emit_3ps_section=*/true);

    // Without a stored analysis both stay empty, and every verified card is then written with
    // "ResetRequired" false.
    std::optional<firmware::PoolResetStrategy> strategy;
    firmware::DeviceReasons reasons;
    if (auto stored = firmware::get_reset_analysis()) {
        strategy.emplace(std::move(stored->strategy));
        reasons = std::move(stored->device_reasons);
    }
    document["Device"] = _build_device_list_generic(analysed, failed_devices);
    for (const auto& result : comparison_results)
        document[serial_key(*result.device)] = _build_device_data(analysis_of(result), strategy, reasons);
    // Runs after the verified cards, so a failed card with the same serial number as a verified
    // one replaces that card's block. These blocks carry no component or reset keys.
    for (const auto& card : failed_devices) {
        YamlDocument block = _build_device_metadata(*card);
        block["Status"] = "Failed";
        if (card->status.failure_reason) block["Reason"] = *card->status.failure_reason;
        block["3PS_Issue"] = card->hw_3p_switch_faulty();
        document[serial_key(*card)] = std::move(block);
    }
    return document;
}

void export_results_to_yaml(const device::DeviceComparisonResults& comparison_results,
                            const device::VTDeviceList& failed_devices,
                            const std::optional<std::string>& export_dir) {
    _save_yaml_to_files(_convert_to_yaml(build_upgrade_results_document(comparison_results, failed_devices)),
                        "upgrade_results", export_dir);
}

}  // namespace kora_installer::utils::output
