/*
 * Regroups a comparison summary into the block that several result documents embed. Each category
 * of the summary goes through summary_group, which has summary_entry write one entry per card and
 * display_names translate its component lists. Cards that failed to install are passed in
 * separately, so their entries are built from the device objects instead. Both sources meet in the
 * 3PS group, and the statistics are completed only after that group because its size is the count
 * they report.
 */
#include "kora_installer/utils/output/summary_block.hpp"

#include <string>

#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/core/utils.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/output/display.hpp"

namespace kora_installer::utils::output {
namespace {

using device::ComparisonSummary;

// The component lists an entry of a group carries: (document key, summary key, whether the summary key may
// be missing).
struct ComponentList {
    const char* document_key;
    // Looked up in the summary entry, while the document key is only written; the two differ for
    // the mixed group, where "unavailable_components" is written as "Failed_Components".
    const char* summary_key;
    bool optional;
};

// Starting from array() makes an empty list come out as an empty array; a value built by default
// would stay null if nothing were pushed. Order and duplicates of the input are kept.
YamlDocument display_names(const ComparisonSummary& keys) {
    YamlDocument names = YamlDocument::array();
    for (const auto& key : keys) names.push_back(component_display_name(key.get<std::string>()));
    return names;
}

// The fields are read with at(), so an entry without its address, PSID or type throws instead of
// being written with a null.
YamlDocument summary_entry(const ComparisonSummary& entry, const std::vector<ComponentList>& lists) {
    YamlDocument document_entry = YamlDocument::object();
    document_entry["PCI_Address"] = entry.at("pci_address");
    document_entry["PSID"] = entry.at("psid");
    document_entry["Type"] = entry.at("device_type");
    for (const ComponentList& list : lists) {
        // A missing optional list is written as an empty array, so every entry of a group carries
        // the same keys. A missing list that is not optional reaches at() below and throws.
        if (list.optional && !entry.contains(list.summary_key)) {
            document_entry[list.document_key] = YamlDocument::array();
        } else {
            document_entry[list.document_key] = display_names(entry.at(list.summary_key));
        }
    }
    return document_entry;
}

// Writes the same three leading keys as summary_entry, so that failed cards and summary cards look
// alike where they share the 3PS group.
YamlDocument failed_device_entry(const device::VTDevice& device) {
    YamlDocument entry = YamlDocument::object();
    entry["PCI_Address"] = device.vt_pci_address();
    entry["PSID"] = core::format_value(device.psid());
    entry["Type"] = core::to_upper_ascii(device.vt_type());
    return entry;
}

// A group of the summary's list under `key`; null when the list is empty, or missing where it may be.
YamlDocument summary_group(const ComparisonSummary& summary, const char* key, bool may_be_missing,
                           const std::vector<ComponentList>& lists = {}) {
    // nullptr becomes a null value in the document. When the group may not be missing, the test is
    // passed over and at() throws for an absent key.
    if (may_be_missing && !summary.contains(key)) return nullptr;
    const ComparisonSummary& entries = summary.at(key);
    if (entries.empty()) return nullptr;
    YamlDocument group = YamlDocument::object();
    for (const auto& entry : entries)
        group[entry.at("serial").get<std::string>()] = summary_entry(entry, lists);
    return group;
}

}  // namespace

YamlDocument _build_summary_yaml(const ComparisonSummary& summary, const device::VTDeviceList& failed_devices,
                                 bool emit_3ps_section) {
    const YamlDocument matching = summary_group(summary, "matching_devices", false);
    const YamlDocument pending = summary_group(summary, "pending_activation_devices", true,
                                               {{"Pending_Components", "pending_components", false}});
    const YamlDocument mismatched = summary_group(
        summary, "mismatched_devices", false, {{"Mismatched_Components", "mismatched_components", false}});
    const YamlDocument unavailable = summary_group(summary, "unavailable_devices", false,
                                                   {{"Failed_Components", "failed_components", false}});
    // Both lists are optional here, so a mixed card that carries only one of them still gets the
    // other key with an empty array.
    const YamlDocument mixed = summary_group(summary, "mixed_devices", true,
                                             {{"Mismatched_Components", "mismatched_components", true},
                                              {"Failed_Components", "unavailable_components", true}});

    YamlDocument installation_errors = YamlDocument::object();
    // Each pointer is dereferenced without a test, so `failed_devices` must hold no null here.
    for (const auto& device : failed_devices) {
        YamlDocument entry = failed_device_entry(*device);
        if (device->status.failure_reason) entry["Reason"] = *device->status.failure_reason;
        installation_errors[core::format_value(device->serial_number())] = std::move(entry);
    }

    // Keyed by serial number to merge both sources: with A and B flagged in the summary and B and
    // C among the failed cards, the map ends with three entries, B's being the one written from
    // the failed card.
    YamlDocument three_port_switch = YamlDocument::object();
    if (emit_3ps_section) {
        if (summary.contains("three_port_switch_faulty_devices")) {
            for (const auto& entry : summary.at("three_port_switch_faulty_devices"))
                three_port_switch[entry.at("serial").get<std::string>()] = summary_entry(entry, {});
        }
        for (const auto& device : failed_devices) {
            if (device->hw_3p_switch_faulty())
                three_port_switch[core::format_value(device->serial_number())] = failed_device_entry(*device);
        }
    }

    // A copy, because the summary is const and the 3PS counter is replaced or removed below.
    YamlDocument statistics = summary.at("statistics");
    if (emit_3ps_section) {
        statistics["3ps_issue"] = three_port_switch.size();
    } else {
        // Erasing a key that is not there does nothing, so this holds whether or not the summary
        // was built with the counter.
        statistics.erase("3ps_issue");
    }

    YamlDocument not_matching = YamlDocument::object();
    not_matching["Version_Mismatch"] = mismatched;
    not_matching["Mismatch_And_Failed_To_Fetch"] = mixed;
    not_matching["Failed_To_Fetch"] = unavailable;
    // Unlike the three groups above, which stay as null when empty, this key is left out when no
    // install failed.
    if (!failed_devices.empty()) not_matching["Installation_Errors"] = std::move(installation_errors);

    YamlDocument block = YamlDocument::object();
    block["Statistics"] = std::move(statistics);
    block["Matching_Devices"] = matching;
    block["Matching_Pending_Activation"] = pending;
    block["Not_Matching_Devices"] = std::move(not_matching);
    if (emit_3ps_section) block["3PS_Issue_Devices"] = std::move(three_port_switch);
    return block;
}

YamlDocument _build_device_list_generic(const device::VTDeviceList& devices,
                                        const device::VTDeviceList& failed_devices) {
    YamlDocument serials = YamlDocument::array();
    // Iterating over pointers to the two lists avoids copying them and fixes the order, verified
    // cards before failed ones. Null cards are skipped.
    for (const auto* list : {&devices, &failed_devices}) {
        for (const auto& device : *list) {
            if (device) serials.push_back(core::format_value(device->serial_number()));
        }
    }
    return serials;
}

}  // namespace kora_installer::utils::output
