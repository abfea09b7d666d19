/*
 * Prints the out-of-band reports straight to the console from JSON records, one record per BMC
 * target. Small readers turn a key of a record into a cell, a text with a fallback or a nested
 * map, so the printing functions need no checks for missing data. Text that comes from a record or
 * from the user goes into a line through foreign(), the program's own wording through add() or the
 * constructor. The two result reports end in the shared summary block, and the running firmware
 * report ends in the list of unreached targets. Records are only read, and nothing is kept between
 * calls.
 */
#include "kora_installer/cli/redfish_reports.hpp"

#include <array>
#include <utility>

#include "kora_installer/cli/report_cells.hpp"
#include "kora_installer/utils/core/constants.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/output/report_console.hpp"

namespace kora_installer::cli {
namespace {

using utils::infrastructure::ConsoleLine;
using utils::infrastructure::print;
using utils::output::Cell;
using utils::output::print_report_grid;
using utils::output::ReportRow;

// Parentheses are needed here: with braces the length would be taken as a character of the string,
// not as a repeat count.
const std::string kRule(utils::core::CONST_SEPERATOR_LENGTH, '=');
const std::string kDashRule(utils::core::CONST_SEPERATOR_LENGTH, '-');

// The record's value as a cell: a text as the BMC gave it, absent or null as a missing cell. The report
// tables and lines spell out its control characters on the terminal.
Cell raw(const RedfishRecord& record, const char* key) {
    // A record that is no map, such as null or an array, reads as if the key were absent, so
    // callers may pass on whatever the JSON held.
    if (!record.is_object()) return std::nullopt;
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return std::nullopt;
    // Strings are taken out unquoted, since dump() would turn success into "success" with its
    // quotes and the status comparisons below would fail. Other types become compact JSON: 7 gives
    // 7, true gives true.
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// "N/A" for an absent value, its text otherwise.
std::string shown(const RedfishRecord& record, const char* key) {
    // Only a missing value is replaced; an empty text stays empty. Use non_empty() where an empty
    // text should give way to a fallback too.
    return raw(record, key).value_or("N/A");
}

// Folds the empty text into the missing case, so a record with "error": "" gets the same fallback
// as one without the key.
std::optional<std::string> non_empty(const RedfishRecord& record, const char* key) {
    auto value = raw(record, key);
    if (value && value->empty()) return std::nullopt;
    return value;
}

// The map under the key, or an empty one when absent, empty or not a map.
RedfishRecord sub_map(const RedfishRecord& record, const std::string& key) {
    // The result is a copy, so it outlives the record and calls can be nested: raw(sub_map(fw,
    // "soc"), "running") gives a missing cell when either level is absent.
    if (!record.is_object()) return RedfishRecord::object();
    const auto it = record.find(key);
    return it != record.end() && it->is_object() ? *it : RedfishRecord::object();
}

// The fallback serves the per-target lines only. The summary reads the raw status itself and
// counts a missing one as failed.
std::string status_of(const RedfishRecord& record) {
    return raw(record, "status").value_or("unknown");
}

// The match is exact and case-sensitive. A missing status is an empty optional, which never equals
// "success", so such a target counts as unreached.
bool is_reached(const RedfishRecord& record) {
    return raw(record, "status") == std::optional<std::string>("success");
}

// Callers increase the counter before passing it, so lists start at 1.
ConsoleLine numbered(std::size_t number) {
    return ConsoleLine("      " + std::to_string(number) + ". ");
}

}  // namespace

void print_redfish_pldm_targets(const std::string& bundle_path, const RedfishRecord& targets, bool complete) {
    print(ConsoleLine("\nExtracting firmware versions from ").foreign(bundle_path));
    // With no targets at all the warning replaces the table, and complete is not looked at.
    if (!targets.is_object() || targets.empty()) {
        print(
            "Warning: Failed to extract firmware versions from the PLDM bundle - Will not be able to verify "
            "post "
            "staging versions.");
        return;
    }
    std::vector<ReportRow> rows;
    // The component table decides the rows, not the bundle: a component without a target shows
    // N/A, and a key in targets that has no row is not printed. The temporary string behind
    // c_str() lives until the end of the statement, which covers the call.
    for (const auto& [label, key] : PLDM_COMPONENT_ROWS)
        rows.push_back({std::string(label), shown(targets, std::string(key).c_str())});
    print_report_grid(rows, {"Component", "Target Version"});
    if (!complete)
        print(
            "NOTE: the bundle parse was incomplete \u2014 the listing may not cover every component in the "
            "package.");
}

void print_redfish_failed_targets(const RedfishRecords& results) {
    // An empty list prints nothing, not even the heading; print_redfish_running_fw relies on this
    // and calls without a check.
    if (results.empty()) return;
    print("\nThe following target(s) could not be reached:");
    std::size_t number = 0;
    // Every record passed in is listed, whatever its status, so the caller has to select the
    // failed ones first. A record holding only the host bmc-a gives "1. bmc-a - unknown error".
    for (const auto& record : results)
        print(numbered(++number)
                  .foreign(shown(record, "dpu_bmc"))
                  .add(" - ")
                  .foreign(non_empty(record, "error").value_or("unknown error")));
}

void print_redfish_pre_table(const RedfishRecords& results, const std::string& operation) {
    print("\nThe following BMC target(s) are about to undergo " + operation + ":");
    // The wording hangs on the capital letters PLDM anywhere in the operation: "PLDM staging"
    // gives the header "Pre Upgrade SoC", "ISO install" gives "Current SoC".
    const std::string prefix = operation.find("PLDM") != std::string::npos ? "Pre Upgrade" : "Current";
    // Each pair holds a header suffix, with its leading blank, and the key under fw_versions.
    // Headers and cells are both made from this array, so a column added here appears in both.
    static const std::array<std::pair<const char*, const char*>, 4> kColumns{
        {{" SoC", "soc"}, {" NIC-FW", "nic"}, {" BMC", "bmc"}, {" CEC", "cec"}}};
    std::vector<std::string> headers{"BMC Host", "PSID", "Serial Num", "Mode"};
    for (const auto& [suffix, key] : kColumns) headers.push_back(prefix + suffix);
    std::vector<ReportRow> rows;
    for (const auto& record : results) {
        // These four cells have to stay in the order of the four fixed headers above; the firmware
        // columns follow them, eight in all.
        ReportRow row{raw(record, "dpu_bmc"), raw(record, "psid"), raw(record, "serial_number"),
                      raw(record, "device_mode")};
        const RedfishRecord fw = sub_map(record, "fw_versions");
        for (const auto& [suffix, key] : kColumns) row.push_back(raw(sub_map(fw, key), "running"));
        rows.push_back(std::move(row));
    }
    print_report_grid(rows, headers);
}

void print_redfish_running_fw(const RedfishRecords& results) {
    RedfishRecords reached;
    RedfishRecords unreached;
    // The split keeps the input order within both lists, so devices appear in the order in which
    // they were given.
    for (const auto& record : results) (is_reached(record) ? reached : unreached).push_back(record);
    if (!reached.empty()) {
        print("\nGathering firmware versions from target device(s)...");
        print();
        // PCI Address and Privileged are left as missing cells, not dropped, so that the seven
        // values stay under their seven headers.
        std::vector<ReportRow> basic;
        for (const auto& record : reached)
            basic.push_back({raw(record, "dpu_bmc"), raw(record, "psid"), raw(record, "part_number"),
                             raw(record, "serial_number"), std::nullopt, raw(record, "device_mode"),
                             std::nullopt});
        print_report_grid(
            basic, {"BMC Host", "PSID", "Part Number", "Serial Number", "PCI Address", "Mode", "Privileged"});
        print("\nCurrent Firmware Information:");
        print(kRule);
        static const std::array<std::pair<const char*, const char*>, 4> kRows{
            {{"SoC/ATF-UEFI FW", "soc"}, {"NIC_FW", "nic"}, {"BMC", "bmc"}, {"CEC", "cec"}}};
        bool first = true;
        for (const auto& record : reached) {
            // The dashed rule goes before each device but the first, so it stands only between
            // devices.
            if (!first) print("\n" + kDashRule + "\n");
            first = false;
            print(ConsoleLine("Device: ")
                      .foreign(shown(record, "dpu_bmc"))
                      .add(" (Mode: ")
                      .foreign(shown(record, "device_mode"))
                      .add(", Type: VT4)"));
            const RedfishRecord fw = sub_map(record, "fw_versions");
            // The rows are collected before printing because the choice of columns depends on the
            // whole device. One device may get a pending column and the next one none.
            std::vector<std::pair<std::string, RedfishRecord>> entries;
            for (const auto& [label, key] : kRows) entries.emplace_back(label, sub_map(fw, key));
            std::vector<ReportRow> rows;
            if (has_pending_versions(entries)) {
                for (const auto& [label, entry] : entries)
                    rows.push_back({label, raw(entry, "running"), raw(entry, "pending")});
                print_report_grid(rows,
                                  {"Component", "Current Version (Running)", "Current Version (Pending)"});
            } else {
                for (const auto& [label, entry] : entries) rows.push_back({label, raw(entry, "running")});
                print_report_grid(rows, {"Component", "Current Version"});
            }
        }
        print("\n" + kRule);
    }
    // Called outside the block above, so that a run in which no target was reached still lists
    // them all.
    print_redfish_failed_targets(unreached);
}

void print_redfish_results(const RedfishRecords& results, const std::string& operation,
                           const std::optional<RedfishRecords>& summary_results) {
    // The status lines come from results, the closing summary from summary_results when it is
    // given. With two results and three summary records, two lines are followed by a total of 3. A
    // given but empty summary list also replaces results and yields a total of 0.
    print("\nPost-operation status:");
    for (const auto& record : results) {
        const std::string status = status_of(record);
        // An empty progress text counts as none, which avoids an empty pair of brackets at the end
        // of the line.
        const auto last = non_empty(record, "last_boot_progress");
        ConsoleLine line("  ");
        line.foreign(shown(record, "dpu_bmc")).add(": " + _status_marker(status) + " ").foreign(status);
        if (last) line.add(" (last BootProgress: ").foreign(*last).add(")");
        print(line);
    }
    print(
        "\nNOTE: post-install validation is not available yet for VT4 OOB ISO installs (an ISO install does "
        "not "
        "change DPU/BMC firmware).");
    _print_redfish_summary(summary_results ? *summary_results : results, operation);
}

void print_redfish_pldm_results(const RedfishRecords& results,
                                const std::optional<RedfishRecords>& summary_results) {
    print("\nPost-staging verification results:");
    std::size_t index = 0;
    for (const auto& record : results) {
        if (index++ > 0) print("\n" + kDashRule + "\n");
        const std::string status = status_of(record);
        print(ConsoleLine("\nVerification for BMC: ")
                  .foreign(shown(record, "dpu_bmc"))
                  .add("  [" + _status_marker(status) + " ")
                  .foreign(status)
                  .add("]"));
        const RedfishRecord targets = sub_map(record, "pldm_targets");
        const RedfishRecord before = sub_map(record, "fw_versions_before");
        const RedfishRecord after = sub_map(record, "fw_versions_after");
        std::vector<ReportRow> rows;
        for (const auto& [label, key_view] : PLDM_COMPONENT_ROWS) {
            const std::string key(key_view);
            // The target is kept as a cell, and N/A is filled in only for its own column, so
            // _pldm_cell still receives a missing target as missing.
            const Cell target = raw(targets, key.c_str());
            const RedfishRecord after_entry = sub_map(after, key);
            // One row sets the running version before staging beside the target and the running
            // and pending versions afterwards. The five cells follow the order of the headers
            // below.
            rows.push_back({std::string(label), raw(sub_map(before, key), "running").value_or("N/A"),
                            target.value_or("N/A"), _pldm_cell(target, raw(after_entry, "running")),
                            _pldm_cell(target, raw(after_entry, "pending"))});
        }
        print_report_grid(rows, {"Component", "Pre Upgrade", "Target (Offline)", "Post Upgrade (Running)",
                                 "Post Upgrade (Pending)"});
    }
    // This text must stay identical to the one _print_redfish_summary compares with; otherwise the
    // summary falls back to the wording for an install.
    _print_redfish_summary(summary_results ? *summary_results : results, "PLDM staging");
}

void _print_redfish_summary(const RedfishRecords& results, const std::string& operation) {
    RedfishRecords good;
    RedfishRecords skipped;
    RedfishRecords failed;
    // Each record lands in exactly one list, and any status other than success or skipped, a
    // missing one included, counts as failed. The three counts therefore add up to the total: five
    // records with three successes, one skipped and one without status give 3, 1 and 1.
    for (const auto& record : results) {
        const auto status = raw(record, "status");
        if (status == std::optional<std::string>("success"))
            good.push_back(record);
        else if (status == std::optional<std::string>("skipped"))
            skipped.push_back(record);
        else
            failed.push_back(record);
    }
    // The whole text is compared here, unlike the search for "PLDM" in print_redfish_pre_table.
    const bool staging = operation == "PLDM staging";
    print("\n" + kRule);
    print("BMC OOB " + utils::core::to_upper_ascii(operation) + " SUMMARY REPORT");
    print(kRule);
    print("Total BMC targets: " + std::to_string(results.size()));
    // The success count is printed even when it is 0, while the skipped and failed counts appear
    // only when there are some. The leading std::string is needed because two character pointers
    // cannot be added.
    print(std::string("[V] ") + (staging ? "Successfully staged" : "Successful") + ": " +
          std::to_string(good.size()));
    if (!skipped.empty()) print("[-] Already current (nothing to stage): " + std::to_string(skipped.size()));
    if (!failed.empty()) print("[X] Failed: " + std::to_string(failed.size()));
    print(staging ? "\nThe following BMC target(s) were staged \u2014 power-cycle to activate:"
                  : "\nThe following BMC target(s) completed successfully:");
    std::size_t number = 0;
    for (const auto& record : good) print(numbered(++number).foreign(shown(record, "dpu_bmc")));
    // The heading above is printed in any case, so an empty list gets a line of its own.
    if (good.empty()) print("      None");
    if (!skipped.empty()) {
        print("\nThe following BMC target(s) were already current (nothing staged):");
        // The counter is shared by the three lists and has to be reset before each further one, so
        // that its numbering starts at 1 again.
        number = 0;
        for (const auto& record : skipped) print(numbered(++number).foreign(shown(record, "dpu_bmc")));
    }
    if (!failed.empty()) {
        print("\nThe following BMC target(s) did not complete successfully:");
        number = 0;
        for (const auto& record : failed) {
            // The reason is the error text if there is one, else the last boot progress, else
            // "unknown error". With an empty error and a last_boot_progress of "OSRunning" the
            // line ends in "OSRunning".
            const auto detail = non_empty(record, "error") ? non_empty(record, "error")
                                                           : non_empty(record, "last_boot_progress");
            print(numbered(++number)
                      .foreign(shown(record, "dpu_bmc"))
                      .add(" - ")
                      .foreign(detail.value_or("unknown error")));
        }
    }
    print("\n" + kRule);
}

}  // namespace kora_installer::cli
