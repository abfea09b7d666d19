// The summary that closes the comparison report (declared in firmware_comparison_report.hpp).
#include <string>
#include <vector>

#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/core/utils.hpp"
#include "kora_installer/utils/output/firmware_comparison_report.hpp"
#include "kora_installer/utils/output/report_console.hpp"

namespace kora_installer::utils::output {
namespace {

using device::ComparisonSummary;

// Falls back to core::NOT_AVAILABLE when the key is missing or holds something other than a
// string, such as null, so the printing code needs no checks of its own.
std::string text_or_not_available(const ComparisonSummary& mapping, const char* key) {
    const auto found = mapping.find(key);
    if (found == mapping.end() || !found->is_string()) return std::string(core::NOT_AVAILABLE);
    return found->get<std::string>();
}

// A present, non-empty list of component keys.
const ComparisonSummary* component_keys(const ComparisonSummary& entry, const char* key) {
    const auto found = entry.find(key);
    if (found == entry.end() || !found->is_array() || found->empty()) return nullptr;
    // The pointer leads into `entry` itself, so it must not be used after the entry is gone or
    // changed.
    return &*found;
}

// Prints nothing when component_keys finds no usable list, which spares a card an empty "Pending:"
// or "N/A:" line. The elements must be strings, since each is read with get<std::string>(); their
// display names end up on one line, separated by commas.
void print_named_components(const ComparisonSummary& entry, const char* key, const std::string& label) {
    const ComparisonSummary* keys = component_keys(entry, key);
    if (!keys) return;
    std::vector<std::string> names;
    for (const auto& component : *keys) names.push_back(component_display_name(component.get<std::string>()));
    print("        " + label + ": " + core::join(names, ", "));
}

// Prints every component the details object holds, without comparing versions again; which
// components appear is settled when the summary is built. A component with running "1.0" and no
// target text reads "Found 1.0, Expected N/A".
void print_comparison_lines(const ComparisonSummary& entry) {
    const auto details = entry.find("component_details");
    if (details == entry.end() || !details->is_object()) return;
    for (const auto& [key, detail] : details->items()) {
        print(ConsoleLine("        " + component_display_name(key) + ": Found ")
                  .foreign(text_or_not_available(detail, "running"))
                  .add(", Expected ")
                  .foreign(text_or_not_available(detail, "target")));
    }
}

// Selects the component lines that follow a card's address line; print_section ties each value to
// the entry fields it reads.
enum class Details { NONE, PENDING, MISMATCH, FAILED, MIXED };

// An empty category prints nothing, not even its title. The list itself has to be present in the
// summary under `list_key`, because at() throws on a missing key instead of treating it as empty.
void print_section(const ComparisonSummary& summary, const char* list_key, const char* title,
                   Details details) {
    const ComparisonSummary& entries = summary.at(list_key);
    if (entries.empty()) return;
    print(title);
    for (const auto& entry : entries) {
        print(ConsoleLine("    ")
                  .foreign(text_or_not_available(entry, "pci_address"))
                  .add("  ")
                  .foreign(text_or_not_available(entry, "psid")));
        switch (details) {
            case Details::NONE:
                break;
            case Details::PENDING:
                print_named_components(entry, "pending_components", "Pending");
                break;
            case Details::MISMATCH:
                print_comparison_lines(entry);
                break;
            case Details::FAILED:
                print_named_components(entry, "failed_components", "N/A");
                break;
            // A mixed card gets both kinds of line, the found and expected versions first. Its
            // missing components are read from "unavailable_components", not from the
            // "failed_components" list that the FAILED case uses.
            case Details::MIXED:
                print_comparison_lines(entry);
                print_named_components(entry, "unavailable_components", "N/A");
                break;
        }
    }
}

}  // namespace

// Lets device::build_comparison_summary sort the results into categories, then prints the counts
// followed by the card lists, both drawn from that one summary.
void display_firmware_comparison_summary(const std::vector<FirmwareComparisonEntry>& devices_data) {
    device::DeviceComparisonResults results;
    for (const auto& entry : devices_data) {
        if (entry.comparison_result) results.push_back(*entry.comparison_result);
    }
    if (results.empty()) return;

    const ComparisonSummary summary = device::build_comparison_summary(results);
    const ComparisonSummary& statistics = summary.at("statistics");
    // A counter absent from the statistics reads as 0, so its line is dropped or shows zero.
    const auto count = [&](const char* key) { return statistics.value(key, 0); };
    // Mixed cards count as not matching: 2 mismatched and 1 mixed give "Not Matching: 3", followed
    // by one breakdown line for each part that is not zero.
    const int not_matching = count("mismatched") + count("mixed");

    print("\n" + EQUALS_RULE);
    print("FIRMWARE COMPARISON SUMMARY");
    print(EQUALS_RULE);
    print("\nTotal Devices: " + std::to_string(count("total")));
    print("[V] Matching: " + std::to_string(count("matching")));
    // The total and the matching count are printed even at zero; from here on a line appears only
    // when its count is above zero.
    if (count("pending_activation") > 0)
        print("[!] Matching - Pending Activation: " + std::to_string(count("pending_activation")));
    if (not_matching > 0) {
        print("[X] Not Matching: " + std::to_string(not_matching));
        if (count("mismatched") > 0) print("[X]  - Mismatch: " + std::to_string(count("mismatched")));
        if (count("mixed") > 0) print("[X]  - Mismatch & Failed to Fetch: " + std::to_string(count("mixed")));
    }
    if (count("unavailable") > 0) print("[!] Failed to Fetch: " + std::to_string(count("unavailable")));

    // Each call pairs a list with the Details value that fits its entries. Matching cards need no
    // explanation, so they get the address line alone.
    print_section(summary, "matching_devices", "\n[V] MATCHING", Details::NONE);
    print_section(summary, "pending_activation_devices", "\n[!] MATCHING - PENDING ACTIVATION",
                  Details::PENDING);
    print_section(summary, "mismatched_devices", "\n[X] MISMATCH", Details::MISMATCH);
    print_section(summary, "unavailable_devices", "\n[!] FAILED TO FETCH", Details::FAILED);
    print_section(summary, "mixed_devices", "\n[X] MISMATCH & FAILED TO FETCH", Details::MIXED);
    print("\n" + EQUALS_RULE);
}

}  // namespace kora_installer::utils::output
