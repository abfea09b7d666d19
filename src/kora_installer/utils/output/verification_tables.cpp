#include "kora_installer/utils/output/verification_tables.hpp"

#include <string>
#include <utility>
#include <vector>

#include "kora_installer/utils/core/utils.hpp"
#include "kora_installer/utils/core/visible_text.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/output/display.hpp"
#include "kora_installer/utils/output/report_console.hpp"

namespace kora_installer::utils::output {
namespace {

// The colours are the program's own while the versions were read from the card: a version's control
// characters are spelled out before it is coloured, so the cell cannot move the cursor, and the grid then
// goes out whole with its colours.
Cell shown(const std::string& text) {
    return core::show_control_characters(text);
}

Cell coloured(const std::string& target, const std::string& actual, CellColoring coloring) {
    return color_if_match(shown(target), shown(actual), coloring);
}

}  // namespace

void display_verification_results(const device::DeviceComparisonResults& comparison_results,
                                  bool runtime_mode) {
    print("\nPost-installation verification results:");
    for (std::size_t index = 0; index < comparison_results.size(); ++index) {
        const device::DeviceComparisonResult& result = comparison_results[index];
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

        std::vector<TableRow> table_data;
        for (const auto& [key, record] : result.components) {
            const std::string* pre_version = pre_running_versions.get(key);
            TableRow row{component_display_name(key), shown(pre_version ? *pre_version : std::string("N/A")),
                         shown(record.target),
                         coloured(record.target, record.running, {.runtime_mode = runtime_mode})};
            if (device_has_pending) {
                if (record.pending && !record.pending->empty()) {
                    row.push_back(coloured(record.target, *record.pending,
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
        print(format_grid(table_data, headers));
    }
}

}  // namespace kora_installer::utils::output
