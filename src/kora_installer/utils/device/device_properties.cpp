/*
 * Reads a card's settings by running command-line tools and parsing their text. A query method
 * builds its command around the quoted PCI address, runs it through run_card_query, which also
 * logs the output, and passes the text to a parse function that touches no card.
 * populate_ignis_dict has to run before set_psid and set_running_dual_fw, because these two start
 * no tool and only read the dictionary it fills.
 */
#include "kora_installer/utils/device/device_properties.hpp"

#include <vector>

#include "kora_installer/utils/core/commands.hpp"
#include "kora_installer/utils/core/regex.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/vt_utils.hpp"

namespace kora_installer::utils::device {
namespace {

using core::shell_quote;
using infrastructure::print;

// Tool output ends its lines with LF, CR LF or CR, and only those.
std::vector<std::string_view> tool_lines(std::string_view text) {
    // The pieces are views into the text, so the text has to outlive them.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        // CR LF is skipped as one break: in "a", CR, LF, "b" the break is found at 1 and the next
        // line starts at 3. Stepping by one would add an empty line in between.
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

// Runs one query against the card and keeps it in the card's folder before anyone looks at the status.
core::CommandResult run_card_query(VTDevice& device, const std::string& command,
                                   std::string_view log_purpose) {
    core::CommandResult result = core::run_command(command);
    write_to_file(card_log_name(device.vt_pci_address(), log_purpose), command, result.output, &device);
    return result;
}

}  // namespace

IgnisDict parse_ignis_output(std::string_view output) {
    IgnisDict dict;
    std::optional<std::string> current_key;
    for (std::string_view line : tool_lines(output)) {
        const std::string trimmed = core::strip(line);
        if (trimmed.empty()) continue;
        // An indented line continues the value of the last key, so "Key: a" followed by "  b"
        // gives "a b". Before the first key there is nothing to continue and the line is ignored.
        if (line.front() == ' ' || line.front() == '\t') {
            if (current_key) dict[*current_key] += " " + trimmed;
            continue;
        }
        // Only the first colon splits, so a value may hold colons itself: "Key: a:b" gives "a:b".
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string key = core::strip(line.substr(0, colon));
        dict.set(key, core::strip(line.substr(colon + 1)));
        current_key = std::move(key);
    }
    return dict;
}

// If several lines name the setting, the last one that yields a mode wins. An empty result means
// that no line did.
std::optional<DeviceMode> parse_device_mode(std::string_view output, bool tool_succeeded) {
    std::optional<DeviceMode> mode;
    for (std::string_view line : tool_lines(output)) {
        if (!core::contains(line, "EMBEDDED_CPU_MODE")) continue;
        std::vector<std::string> tokens = core::split(line);
        // A fifth token means an extra one in front of the name. In "* EMBEDDED_CPU_MODE A B C"
        // the star is dropped, so tokens[2] is B, the same as in the line without the star.
        if (tokens.size() > 4) tokens.erase(tokens.begin());
        if (tokens.size() < 3) continue;
        const std::string& decision = tokens[2];
        // Tested first because after a successful run any other text counts as DPU. After a failed
        // run only an explicit ENABLED does, and other text leaves the mode as it was.
        if (core::contains(decision, "DISABLED")) {
            mode = DeviceMode::NIC;
        } else if (tool_succeeded || core::contains(decision, "ENABLED")) {
            mode = DeviceMode::DPU;
        }
    }
    return mode;
}

// The two numbers are searched for separately, so one can be found while the other stays empty.
VitalProductNumbers parse_vital_product_numbers(std::string_view output) {
    static const core::Regex part_number(R"(\[PN\] Part number: (\S+))");
    static const core::Regex serial_number(R"(\[SN\] Serial number: (\S+))");
    VitalProductNumbers numbers;
    if (auto match = part_number.search(output)) numbers.part_number = match->group(1);
    if (auto match = serial_number.search(output)) numbers.serial_number = match->group(1);
    return numbers;
}

bool parse_privileged(std::string_view output) {
    for (std::string_view line : tool_lines(output)) {
        if (!core::contains(line, "level")) continue;
        const std::vector<std::string> tokens = core::split(line);
        // The first line with "level" decides, and its last word has to match in full, so
        // "UNPRIVILEGED" gives false.
        return !tokens.empty() && tokens.back() == "PRIVILEGED";
    }
    return false;
}

void DevicePropertiesManager::set_device_mode() {
    const std::string command = "cvxconfig -d " + shell_quote(vt_pci_address()) + " -e q EMBEDDED_CPU_MODE";
    const auto result = run_card_query(device, command, "_cvxconfig_check_nic_mode_cmd_output");
    device.configuration.mode = parse_device_mode(result.output, result.status == 0);
}

void DevicePropertiesManager::set_nic_part_and_serial_number() {
    const std::string command = "lspci -s " + shell_quote(vt_pci_address()) + " -vvv";
    const auto result = run_card_query(device, command, "_lspci_verbose_cmd_output");
    VitalProductNumbers numbers;
    if (result.status == 0) {
        numbers = parse_vital_product_numbers(result.output);
    } else {
        print("ERROR: Failed to get part number and serial number for VT device " + vt_pci_address());
    }
    // Also reached after a failed query, which hands over empty values instead of skipping the
    // setters.
    device.set_part_number(std::move(numbers.part_number));
    device.set_serial_number(std::move(numbers.serial_number));
}

void DevicePropertiesManager::set_privileged_mode() {
    const std::string command = "cvxprivhost -d " + shell_quote(vt_pci_address()) + " q";
    const auto result = run_card_query(device, command, "_cvxprivhost_cmd_output");
    bool privileged = false;
    if (result.status == 0) {
        privileged = parse_privileged(result.output);
    } else {
        print("ERROR: Failed to get privileged firmware state for VT device " + vt_pci_address());
    }
    // A failed query is stored as DISABLED, just like a card that reports no privilege.
    device.configuration.privileged_state = privileged ? PrivilegedState::ENABLED : PrivilegedState::DISABLED;
}

bool DevicePropertiesManager::populate_ignis_dict() {
    const std::string command = "ignis -d " + shell_quote(vt_pci_address()) + " q full";
    const auto result = run_card_query(device, command, "_ignis_cmd_output");
    // On failure the dictionary keeps whatever it held before.
    if (result.status != 0) {
        print("ERROR: Failed to run ignis command (" + command + ") for " + vt_pci_address());
        return false;
    }
    device.ignis_dict = parse_ignis_output(result.output);
    return true;
}

void DevicePropertiesManager::set_psid() {
    if (const std::string* psid = device.ignis_dict.get("PSID")) device.set_psid(core::strip(*psid));
}

void DevicePropertiesManager::set_running_dual_fw() {
    // The presence of the key decides; its value is not looked at.
    device.set_running_dual_fw(device.ignis_dict.contains("FW Version(Running)"));
}

void DevicePropertiesManager::set_display_level(const std::string& display_level) {
    // Without a boot channel there is no control file to write; "/dev/None/misc" must never be formed.
    if (!tbus_device() || tbus_device()->empty()) return;
    // The text holds a space and is quoted to stay one argument, while ">" stays outside the
    // quotes so that the shell treats it as a redirection.
    const std::string command = "echo " + shell_quote("DISPLAY_LEVEL " + display_level) + " > " +
                                shell_quote("/dev/" + *tbus_device() + "/misc");
    core::run_command(command);
}

}  // namespace kora_installer::utils::device
