/*
 * Finds configuration parameters whose next-boot value differs from the current one and tells the
 * administrator which reset would activate them. check_all_devices_config_changes runs the query
 * for one card after another, _parse_cvxconfig_output turns the tool's text into parameters, and
 * the constructors work out what changed. The analyses with changes go back to the caller, who
 * hands them to display_config_changes for the report. That report asks each card for its reset
 * capabilities, so the analyses keep their card pointers.
 */
#include "kora_installer/utils/device/config_analyzer.hpp"

#include <algorithm>

#include "kora_installer/utils/core/commands.hpp"
#include "kora_installer/utils/core/constants.hpp"
#include "kora_installer/utils/core/regex.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/core/utils.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/firmware/reset_manager.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/vt_utils.hpp"

namespace kora_installer::utils::device {

using infrastructure::ConsoleLine;
using infrastructure::print;

// The comparison goes through this-> because the plain names mean the constructor's parameters,
// which have been moved from by then. It also relies on has_changes being declared after both
// values, as members are initialised in declaration order.
ConfigParameter::ConfigParameter(std::string name, std::string default_value, std::string current_value,
                                 std::string next_boot_value, bool is_read_only)
    : name(std::move(name)),
      default_value(std::move(default_value)),
      current_value(std::move(current_value)),
      next_boot_value(std::move(next_boot_value)),
      is_read_only(is_read_only),
      has_changes(this->current_value != this->next_boot_value) {}

DeviceConfigAnalysis::DeviceConfigAnalysis(VTDevicePtr device, std::vector<ConfigParameter> parameters)
    : device(std::move(device)), parameters(std::move(parameters)) {
    // Reads the member through this->, since the parameter of the same name has already been moved
    // into it and would yield no changes.
    for (const ConfigParameter& parameter : this->parameters) {
        if (parameter.has_changes) changed_parameters.push_back(parameter.name);
    }
    has_config_changes = !changed_parameters.empty();
}

namespace {

// All four texts must stand on the same line, with this exact letter case, so a message that
// merely mentions "Configurations:" does not start the table.
bool is_table_header(std::string_view line) {
    return core::contains(line, "Configurations:") && core::contains(line, "Default") &&
           core::contains(line, "Current") && core::contains(line, "Next Boot");
}

}  // namespace

std::vector<ConfigParameter> _parse_cvxconfig_output(std::string_view output) {
    // Unicode classes, as the tool's UTF-8 output is read everywhere else.
    static const core::Regex row_pattern(R"((*UCP)^(\*?)\s*(RO\s+)?(\w+)\s+(.+)$)");
    // Splits the rest of a row at white space. For "* RO SOME_NAME False(0) True(1) True(1)" the
    // row pattern gives "RO " as group 2, SOME_NAME as group 3 and the remainder as group 4, which
    // yields the default False(0), current True(1) and next boot True(1). The asterisk is matched
    // but not used: has_changes comes from comparing the texts.
    static const core::Regex value_pattern(R"((*UCP)\S+(?:\([^)]+\))?(?:\[[^\]]+\])?)");

    std::vector<ConfigParameter> parameters;
    bool in_table = false;
    for (const std::string& raw_line : core::split(output, "\n")) {
        const std::string line = core::strip(raw_line);
        // The header itself is skipped so that it is not read as a row; a repeated header is
        // skipped too, and reading goes on.
        if (is_table_header(line)) {
            in_table = true;
            continue;
        }
        if (!in_table || line.empty()) continue;
        const auto row = row_pattern.match(line);
        if (!row) continue;
        const auto values = value_pattern.find_all(*row->group(4));
        // The three indexes below need this check. Values beyond the third are ignored.
        if (values.size() < 3) continue;
        parameters.emplace_back(*row->group(3), values[0].text(), values[1].text(), values[2].text(),
                                row->group(2).has_value());
    }
    return parameters;
}

std::optional<DeviceConfigAnalysis> analyze_device_config_changes(const VTDevicePtr& device) {
    const std::string address = device->vt_pci_address();
    const OptionalText& pdt_address = device->pdt_address();
    // Checked before the command is built, because the tool needs this path as its -d argument.
    // The card pointer itself must not be null, as it is dereferenced without a test.
    if (!pdt_address || pdt_address->empty()) {
        throw DeviceConfigQueryException("No PDT address for " + address +
                                         " - cannot analyze config changes");
    }
    const std::string command = "cvxconfig -d " + core::shell_quote(*pdt_address) + " -e q";
    const core::CommandResult result = core::run_command(command);
    // Written before the status is looked at, so the output of a failed query is kept for
    // diagnosis as well.
    write_to_file(card_log_name(address, "_cvxconfig_config_changes"), command, result.output, device.get());
    if (result.status != 0) {
        throw DeviceConfigQueryException("Failed to query device configuration for " + address + ": " +
                                         result.output);
    }
    std::vector<ConfigParameter> parameters = _parse_cvxconfig_output(result.output);
    // No readable row is kept apart from no changes: the first gives an absent result, the second
    // an analysis whose has_config_changes is false.
    if (parameters.empty()) {
        print(ConsoleLine("WARN: Could not parse cvxconfig output for ").foreign(address));
        return std::nullopt;
    }
    return DeviceConfigAnalysis(device, std::move(parameters));
}

std::vector<DeviceConfigAnalysis> check_all_devices_config_changes(const VTDeviceList& vt_devices) {
    print("Checking configuration changes on " + std::to_string(vt_devices.size()) + " device(s)...\n");
    std::vector<DeviceConfigAnalysis> with_changes;
    for (const VTDevicePtr& device : vt_devices) {
        print(ConsoleLine("Analyzing device ").foreign(device->vt_pci_address()).add("..."));
        // The try block stands inside the loop so that one card's failure does not end the run for
        // the others. The specific exception is caught first; it derives from std::exception, so
        // in the reverse order its own message would never be printed.
        try {
            std::optional<DeviceConfigAnalysis> analysis = analyze_device_config_changes(device);
            if (analysis && analysis->has_config_changes) {
                print("  \u2705 Found " + std::to_string(analysis->changed_parameters.size()) +
                      " parameter change(s)");
                // The count is printed before this move, which leaves the local analysis without
                // its content.
                with_changes.push_back(std::move(*analysis));
            } else {
                print("  \u2705 No configuration changes");
            }
        } catch (const DeviceConfigQueryException& failure) {
            print(ConsoleLine("  \u274c Config query failed: ").foreign_lines(failure.what()));
        } catch (const std::exception& failure) {
            print(ConsoleLine("  \u274c Unexpected error: ").foreign_lines(failure.what()));
        }
    }
    return with_changes;
}

namespace {

// The reset that activates the card's changes, as lines for the administrator. The device path is quoted
// like any value in a command line, so a copied command does only what it says.
std::vector<ConsoleLine> reset_advice(const VTDevice& device) {
    const auto& capabilities = device.reset_manager().reset_capabilities;
    const std::string pdt = core::shell_quote(device.pdt_address().value_or(""));
    if (!capabilities) return {ConsoleLine("   Reset Required: Power cycle (capabilities unknown)")};
    // The first supported reset wins: a card that can do both the level 3 reboot and the level 4
    // reset is advised to use level 3 only. A power cycle remains for cards that support neither,
    // and for those whose capabilities are unknown.
    if (capabilities->supports_ventaro_system_reboot()) {
        return {ConsoleLine("   Reset Required: VENTARO_REBOOT (Level 3)"),
                ConsoleLine("   Command: cvxfwreset -d ").foreign(pdt).add(" -y -l 3 --sync 1 r")};
    }
    if (capabilities->supports_system_level_reset()) {
        return {ConsoleLine("   Reset Required: SYSTEM_LEVEL_RESET (Level 4)"), ConsoleLine("   Steps:"),
                ConsoleLine("     1. cvxfwreset -d ").foreign(pdt).add(" -l 1 -t 4 r"),
                ConsoleLine("     2. reboot  # Warm reboot required")};
    }
    return {ConsoleLine("   Reset Required: POWER_CYCLE (Manual)"),
            ConsoleLine("   Command: ipmitool power cycle")};
}

}  // namespace

void display_config_changes(const std::vector<DeviceConfigAnalysis>& devices_with_changes) {
    if (devices_with_changes.empty()) {
        print("No devices found with configuration changes.");
        return;
    }
    print("CONFIGURATION CHANGES DETECTED\n" + std::string(80, '=') +
          "\n\u26a0\ufe0f  Some devices have NVCONFIG changes requiring reset activation.\n");
    for (const DeviceConfigAnalysis& analysis : devices_with_changes) {
        const VTDevice& device = *analysis.device;
        print(ConsoleLine("- Device: ")
                  .foreign(device.vt_pci_address())
                  .add(" (PDT: ")
                  .foreign(core::format_value(device.pdt_address()))
                  .add(")"));
        print("   Changed Parameters: " + std::to_string(analysis.changed_parameters.size()));
        for (const std::string& name : analysis.changed_parameters) {
            const auto& parameters = analysis.parameters;
            const auto parameter = std::find_if(parameters.begin(), parameters.end(),
                                                [&](const ConfigParameter& p) { return p.name == name; });
            // changed_parameters holds names only, so the values come from this lookup; a name
            // without a row is passed over because the end iterator must not be dereferenced.
            if (parameter == parameters.end()) continue;
            print(ConsoleLine("   * ")
                      .foreign(name)
                      .add(": ")
                      .foreign(parameter->current_value)
                      .add(" \u2192 ")
                      .foreign(parameter->next_boot_value));
        }
        for (const ConsoleLine& line : reset_advice(device)) print(line);
        print();
    }
    print(std::string(core::CONST_SEPERATOR_LENGTH, '='));
}

}  // namespace kora_installer::utils::device
