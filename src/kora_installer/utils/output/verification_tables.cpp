/*
 * Prints one grid per compared card, with a row per component. The pre-upgrade column comes from
 * the card object's stored PRE_RUNNING versions, while the target, running and pending versions
 * come from the comparison records, so both sides must use the same component keys. Whether there
 * is a pending column is settled once per card and applied to its header and all its rows.
 */
#include "kora_installer/utils/output/verification_tables.hpp"

#include <string>
#include <utility>
#include <vector>

#include "kora_installer/utils/core/utils.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/output/display.hpp"
#include "kora_installer/utils/output/report_console.hpp"

namespace kora_installer::utils::output {
void display_verification_results(const device::DeviceComparisonResults& comparison_results,
                                  bool runtime_mode) {
    print("\nPost-installation verification results:");
    for (std::size_t index = 0; index < comparison_results.size(); ++index) {
        const device::DeviceComparisonResult& result = comparison_results[index];
        // The rule goes between cards: three cards print two rules, with none before the first or
        // after the last.
        if (index > 0) print("\n" + DASH_RULE + "\n");
        const device::VTDevice& card = *result.device;
        print(ConsoleLine("\nVerification for device: ")
                  .foreign(card.vt_pci_address())
                  .add(" (PSID: ")
                  .foreign(core::format_value(card.psid()))
                  .add(")"));
        const FormattedVersions pre_running_versions =
            get_formatted_versions(card, device::FirmwareState::PRE_RUNNING);
        const bool device_has_pending = result.has_pending;

        std::vector<ReportRow> table_data;
        for (const auto& [key, record] : result.components) {
            // A component with no recorded pre-upgrade version keeps its row and shows "N/A".
            const std::string* pre_version = pre_running_versions.get(key);
            ReportRow row{component_display_name(key), pre_version ? *pre_version : std::string("N/A"),
                          record.target,
                          coloured_cell(record.target, record.running, {.runtime_mode = runtime_mode})};
            // Once the card has a pending column, each row needs a fifth cell to match the five
            // headers, so a component with an absent or empty pending version gets "N/A".
            if (device_has_pending) {
                if (record.pending && !record.pending->empty()) {
                    row.push_back(coloured_cell(record.target, *record.pending,
                                                {.is_pending = true, .runtime_mode = runtime_mode}));
                } else {
                    row.push_back(std::string("N/A"));
                }
            }
            table_data.push_back(std::move(row));
        }
        const std::vector<std::string> headers =
            device_has_pending
                ? std::vector<std::string>{"Component", "Pre Upgrade", "Target (Offline)",
                                           "Post Upgrade (Running)", "Post Upgrade (Pending)"}
                : std::vector<std::string>{"Component", "Pre Upgrade", "Target (Offline)", "Post Upgrade"};
        print_report_grid(table_data, headers);
    }
}

}  // namespace kora_installer::utils::output
