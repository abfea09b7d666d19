/*
 * Prints the closing report of an upgrade: the totals first, then a numbered list of cards for
 * each outcome. The comparison summary is built once and supplies both the counters and the lists,
 * so the two agree. Cards whose install failed are not part of that summary; they are added
 * separately to the totals and to the list of unsuccessful upgrades. The helpers build the start
 * of a card line and leave its bracket open for the caller to close.
 */
#include "kora_installer/utils/output/upgrade_summary_report.hpp"

#include <string>
#include <vector>

#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/core/utils.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/output/display.hpp"
#include "kora_installer/utils/output/report_console.hpp"

namespace kora_installer::utils::output {
namespace {

using device::ComparisonSummary;

// The display names of a present, non-empty list of component keys, joined; empty otherwise.
std::string component_names(const ComparisonSummary& entry, const char* key) {
    const auto found = entry.find(key);
    // A missing key and a value that is not a list are treated alike, so callers need only test
    // for an empty text.
    if (found == entry.end() || !found->is_array()) return {};
    std::vector<std::string> names;
    for (const auto& component : *found)
        names.push_back(component_display_name(component.get<std::string>()));
    return core::join(names, ", ");
}

// Ends inside the bracket, as in "1. <address> (PSID: <psid>", so every caller has to add text
// that begins with ")".
ConsoleLine card_label(std::size_t number, const std::string& pci_address, const std::string& psid) {
    return ConsoleLine("      " + std::to_string(number) + ". ")
        .foreign(pci_address)
        .add(" (PSID: ")
        .foreign(psid);
}

// Throws when the entry lacks its address or PSID, or when either is not a string.
ConsoleLine entry_label(std::size_t number, const ComparisonSummary& entry) {
    return card_label(number, entry.at("pci_address").get<std::string>(),
                      entry.at("psid").get<std::string>());
}

// Keeps sentences that name the components complete when no names are known, as in "Could not read
// Unknown versions".
std::string or_unknown(std::string names) {
    return names.empty() ? std::string("Unknown") : names;
}

}  // namespace

void display_verification_summary(const device::DeviceComparisonResults& comparison_results,
                                  const device::VTDeviceList& failed_devices) {
    const ComparisonSummary summary = device::build_comparison_summary(comparison_results);
    const ComparisonSummary& stats = summary.at("statistics");
    // A counter missing from the statistics reads as 0, whereas the missing "statistics" object
    // itself would already have thrown above.
    const auto count = [&](const char* key) { return stats.value(key, 0); };
    const int install_error_count = static_cast<int>(failed_devices.size());
    // The summary counts compared cards only: five compared cards and two failed installs make
    // seven.
    const int total_devices = count("total") + install_error_count;
    // Cards whose versions could not be read are left out and get their own "Failed to Fetch"
    // line. One mismatched card, one mixed card and two failed installs give 4.
    const int upgrade_failed_total = count("mismatched") + count("mixed") + install_error_count;

    print("\n" + EQUALS_RULE);
    print("UPGRADE SUMMARY REPORT");
    print(EQUALS_RULE);
    print("Total Devices: " + std::to_string(total_devices));
    print("[V] Upgrade Successful: " + std::to_string(count("matching")));
    // From here on a line appears only when its count is above zero; the total and the successful
    // count above are always printed.
    if (count("pending_activation") > 0)
        print("[!] Upgrade Successful - Matching Pending Activation: " +
              std::to_string(count("pending_activation")));
    if (upgrade_failed_total > 0) {
        print("[X] Upgrade Failed: " + std::to_string(upgrade_failed_total));
        if (install_error_count > 0)
            print("[X]  - Installation Failed: " + std::to_string(install_error_count));
        if (count("mismatched") > 0) print("[X]  - Mismatch: " + std::to_string(count("mismatched")));
        if (count("mixed") > 0) print("[X]  - Mismatch & Failed to Fetch: " + std::to_string(count("mixed")));
    }
    if (count("unavailable") > 0) print("[!] Failed to Fetch: " + std::to_string(count("unavailable")));

    print("\nThe following devices passed upgrade successfully:");
    const ComparisonSummary& matching = summary.at("matching_devices");
    // This is the only list whose heading is printed even when it is empty, hence the "None"; the
    // others are left out altogether.
    if (matching.empty()) print("      None");
    for (std::size_t index = 0; index < matching.size(); ++index)
        print(entry_label(index + 1, matching[index]).add(")"));

    const ComparisonSummary& pending = summary.at("pending_activation_devices");
    if (!pending.empty()) {
        print("\nThe following devices have correct firmware pending activation:");
        for (std::size_t index = 0; index < pending.size(); ++index) {
            const std::string names = component_names(pending[index], "pending_components");
            // The bracket of the PSID is closed first and the names follow in one of their own,
            // giving ") (A, B)"; without names only the ")" remains.
            std::string tail = ")";
            if (!names.empty()) {
                tail += " (";
                tail += names;
                tail += ')';
            }
            print(entry_label(index + 1, pending[index]).add(tail));
        }
    }

    const ComparisonSummary& mismatched = summary.at("mismatched_devices");
    if (!mismatched.empty() || !failed_devices.empty()) {
        print("\nThe following devices did not pass upgrades successfully:");
        // One number runs through both loops: after two mismatched cards the first failed install
        // is listed as 3.
        std::size_t idx = 1;
        for (const auto& entry : mismatched)
            print(entry_label(idx++, entry)
                      .add(") - " + or_unknown(component_names(entry, "mismatched_components")) +
                           " not matching to target image content"));
        for (const auto& card : failed_devices) {
            ConsoleLine line = card_label(idx++, card->vt_pci_address(), core::format_value(card->psid()))
                                   .add(") - Installation error");
            // The reason follows a colon when one was recorded; otherwise the line ends at
            // "Installation error".
            if (card->status.failure_reason) line.add(": " + *card->status.failure_reason);
            print(line);
        }
    }

    const ComparisonSummary& unavailable = summary.at("unavailable_devices");
    if (!unavailable.empty()) {
        print("\nThe following devices could not fetch versions after upgrade:");
        for (std::size_t index = 0; index < unavailable.size(); ++index)
            print(entry_label(index + 1, unavailable[index])
                      .add(") - Could not read " +
                           or_unknown(component_names(unavailable[index], "failed_components")) +
                           " versions"));
    }

    // Mixed cards are part of the failed total above but are listed here and not among the
    // mismatched ones, so that both problems stand under one card.
    const ComparisonSummary& mixed = summary.at("mixed_devices");
    if (!mixed.empty()) {
        print("\nThe following devices have mismatches AND could not fetch some versions:");
        for (std::size_t index = 0; index < mixed.size(); ++index) {
            print(entry_label(index + 1, mixed[index]).add(")"));
            const std::string wrong = component_names(mixed[index], "mismatched_components");
            // Each detail line is dropped when it has no names, so a card may show one, both or
            // neither; "Unknown" is not filled in here.
            if (!wrong.empty()) print("         - " + wrong + " not matching to target image content");
            const std::string unread = component_names(mixed[index], "unavailable_components");
            if (!unread.empty()) print("         - Could not read " + unread + " versions");
        }
    }
    print("\n" + EQUALS_RULE);
}

}  // namespace kora_installer::utils::output
