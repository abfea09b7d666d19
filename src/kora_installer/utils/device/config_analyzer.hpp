// Non-volatile configuration changes that wait for a reset: a parameter whose current and next-boot values
// differ was changed and becomes active only after the card is reset. The configuration tool's table is
// read per card into one record per parameter; the check mode prints, card by card, what waits and which
// reset would activate it. The advice is printed, never carried out.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kora_installer/utils/device/vt_device_fwd.hpp"

namespace kora_installer::utils::device {

// A card's configuration could not be queried: no tools' device path, or the tool failed.
class DeviceConfigQueryException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One row of the tool's table, values exactly as printed ("False(0)", "2").
struct ConfigParameter {
    std::string name;
    std::string default_value;
    std::string current_value;
    std::string next_boot_value;
    bool is_read_only = false;
    // Always whether current and next-boot values differ as exact texts.
    bool has_changes = false;

    ConfigParameter(std::string name, std::string default_value, std::string current_value,
                    std::string next_boot_value, bool is_read_only = false);
    bool operator==(const ConfigParameter&) const = default;
};

// One card's configuration. The changed names are computed from the parameters on construction.
struct DeviceConfigAnalysis {
    VTDevicePtr device;
    std::vector<ConfigParameter> parameters;  // in table order
    bool has_config_changes = false;
    // One name per changed row, in table order; a name borne by two changed rows stands twice.
    std::vector<std::string> changed_parameters;

    DeviceConfigAnalysis(VTDevicePtr device, std::vector<ConfigParameter> parameters);
};

// Queries the card's configuration ("cvxconfig -d <path> -e q"), keeps the command and its raw output in
// the card's folder whatever the status, and reads the table. Absent, after one "WARN: " line, when the
// output holds no readable row. Throws DeviceConfigQueryException without a tools' device path (nothing
// runs then) or when the tool fails.
std::optional<DeviceConfigAnalysis> analyze_device_config_changes(const VTDevicePtr& device);

// The rows of the table that follows the header line naming "Configurations:", "Default", "Current" and
// "Next Boot"; lines before it, and lines that are not rows of at least three values, are skipped. Never
// fails, prints nothing.
std::vector<ConfigParameter> _parse_cvxconfig_output(std::string_view output);

// Analyses the cards one after another, printing one verdict per card; a card whose analysis fails gets
// its failure printed and is left out. Returns the analyses that found changes, in card order.
std::vector<DeviceConfigAnalysis> check_all_devices_config_changes(const VTDeviceList& vt_devices);

// The report of the cards with changes: per card its changed parameters and the reset that its reset
// capabilities allow.
void display_config_changes(const std::vector<DeviceConfigAnalysis>& devices_with_changes);

}  // namespace kora_installer::utils::device
