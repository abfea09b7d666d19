/*
 * Prints a heading and a version grid for each card, using the versions recorded under the
 * PRE_RUNNING and PRE_PENDING states. The version_columns helpers format the versions, decide
 * whether a pending column is worth showing and build its cells.
 */
#include "kora_installer/utils/output/running_firmware_report.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/output/report_console.hpp"
#include "kora_installer/utils/output/version_columns.hpp"

namespace kora_installer::utils::output {
namespace {

// Each pair holds the printed label and the key used to look up the version; the array order is
// the row order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> RUNNING_ROWS{{
    {"ATF", "atf"},
    {"UEFI", "uefi"},
    {"NIC_FW", "nic"},
    {"BMC", "bmc"},
    {"CEC", "cec"},
}};

}  // namespace

void display_running_firmware_info(const device::VTDeviceList& vt_devices) {
    print("\nCurrent Firmware Information:");
    print(EQUALS_RULE);
    for (std::size_t index = 0; index < vt_devices.size(); ++index) {
        const device::VTDevice& device = *vt_devices[index];
        if (index > 0) print("\n" + DASH_RULE + "\n");
        print(device_heading(device));
        const FormattedVersions running = get_formatted_versions(device, device::FirmwareState::PRE_RUNNING);
        const FormattedVersions pending = get_formatted_versions(device, device::FirmwareState::PRE_PENDING);
        // Decided once per card, so that every row has as many cells as the header chosen below.
        // One card may therefore show three columns and the next only two.
        const bool with_pending = has_real_pending_version(running, pending);
        std::vector<TableRow> rows;
        for (const auto& [label, key_view] : RUNNING_ROWS) {
            const std::string key(key_view);
            TableRow row{std::string(label), running.at(key)};
            if (with_pending) row.push_back(pending_cell(running, pending, key));
            rows.push_back(std::move(row));
        }
        if (with_pending) {
            print_report_grid(rows, {"Component", "Current Version (Running)", "Current Version (Pending)"});
        } else {
            print_report_grid(rows, {"Component", "Current Version (Running)"});
        }
    }
    print("\n" + EQUALS_RULE);
}

}  // namespace kora_installer::utils::output
