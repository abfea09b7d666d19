/*
 * Edits one service's configuration and restarts it, and separately maps PCI addresses to the
 * device paths that a second tool reports. restart_tbus_service has set_tbus_force_mode edit the
 * file before its first systemctl call, so the restarted service reads the new setting.
 * get_pci_pdt_map starts the tool, builds a short-to-full address table from the caller's listing
 * and uses it to complete the addresses in the tool's status. A failed command is printed and
 * leads to another attempt, a false or an empty map.
 */
#include "kora_installer/utils/infrastructure/system_operations.hpp"

#include <algorithm>
#include <optional>

#include "kora_installer/utils/core/atomic_file.hpp"
#include "kora_installer/utils/core/commands.hpp"
#include "kora_installer/utils/core/fd_io.hpp"
#include "kora_installer/utils/core/interrupt.hpp"
#include "kora_installer/utils/core/os_error.hpp"
#include "kora_installer/utils/core/regex.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/infrastructure/tbus_force_mode.hpp"
#include "kora_installer/utils/vt_utils.hpp"

namespace kora_installer::utils::infrastructure {
namespace {

// This and the pause hook below are plain globals without a lock, so they must be set before
// another thread uses the functions that read them.
std::string g_tbus_conf_path(TBUS_CONF_PATH);
std::function<void(double)> g_restart_pause;

void pause_after_restart_attempt() {
    if (g_restart_pause) {
        g_restart_pause(TBUS_RESTART_PAUSE_SECONDS);
        return;
    }
    core::sleep_unless_interrupted(TBUS_RESTART_PAUSE_SECONDS);
}

// Plain substrings in any letter case decide, so the journal lines that "systemctl status" prints
// below the state count as well.
bool has_service_failure(std::string_view status_output) {
    const std::string lowered = core::to_lower_ascii(status_output);
    return core::contains(lowered, "failed") || core::contains(lowered, "error");
}

// Short address ("bb:dd.f") to full address, the last listing entry winning.
std::map<std::string, std::string> shortened_to_full_map(std::string_view lspci_output) {
    // "0000:3b:00.0" gives group 1 "0000" and group 2 "3b:00.0", which becomes the key.
    static const core::Regex address(R"(([\da-fA-F]{4}):([\da-fA-F]{2}:[\da-fA-F]{2}\.[0-9]))");
    std::map<std::string, std::string> map;
    for (const auto& match : address.find_all(lspci_output)) {
        map[*match.group(2)] = *match.group(1) + ":" + *match.group(2);
    }
    return map;
}

// Takes the path from the second column and the address from the third. Headings and other rows
// drop out because their second column is no "/dev/pdt/" path.
PciPdtMap parse_pdt_status(std::string_view status_output,
                           const std::map<std::string, std::string>& shortened_to_full) {
    PciPdtMap map;
    for (const auto& line : core::splitlines(status_output)) {
        const auto columns = core::split(line);
        if (columns.size() < 3) continue;
        const std::string& pdt_value = columns[1];
        const std::string& pci_value = columns[2];
        if (!core::starts_with(pdt_value, "/dev/pdt/")) continue;
        // One colon means bus and function without a domain, two mean a full address; a value with
        // any other number of colons is dropped, so every key in the map carries a domain.
        const auto colons = std::count(pci_value.begin(), pci_value.end(), ':');
        if (colons == 1) {
            // The lookup is exact, letter case included. "3b:00.0" becomes "0001:3b:00.0" when the
            // listing had it in domain 0001, and "0000:3b:00.0" when the listing lacks it.
            const auto full = shortened_to_full.find(pci_value);
            map[full != shortened_to_full.end() ? full->second : "0000:" + pci_value] = pdt_value;
        } else if (colons == 2) {
            map[pci_value] = pdt_value;
        }
    }
    return map;
}

}  // namespace

void set_tbus_force_mode() {
    const core::FileText config = core::read_whole_file(g_tbus_conf_path);
    if (!config.text) {
        print("WARN: Could not set " + std::string(FORCE_MODE_SETTING) + ": " +
              core::os_error_text(config.error, g_tbus_conf_path));
        return;
    }
    // The file is the host's, often placed by configuration management or bind-mounted into a container:
    // it stays the same file with its owner, group and mode. A line only added is appended in place.
    std::optional<std::string> failure;
    // The two helpers split the cases: the first has a value only when no setting exists, the
    // second only when an existing one must change. When force mode is already active both give
    // nothing, and the file is not written.
    if (const auto addition = force_mode_addition(*config.text)) {
        failure = core::append_to_file(g_tbus_conf_path, *addition);
    } else if (const auto edited = with_force_mode_enabled(*config.text)) {
        failure = core::rewrite_existing_file(g_tbus_conf_path, *edited);
    }
    if (failure)
        print("WARN: Could not set " + std::string(FORCE_MODE_SETTING) + " in " + g_tbus_conf_path + ": " +
              *failure);
}

void restart_tbus_service() {
    set_tbus_force_mode();
    // Three failed attempts spend 3 x 60 = 180 seconds in pauses alone, and the loop then ends
    // without telling the caller.
    for (int attempt = 0; attempt < MAX_RETRIES; ++attempt) {
        const auto restart =
            core::run_command("systemctl restart tbus.service", TBUS_SERVICE_RESTART_TIMEOUT);
        if (restart.status != 0) {
            print("ERROR: Failed to restart TBUS service: " + restart.output);
            pause_after_restart_attempt();
            continue;
        }
        // A restart command that returns 0 does not yet end the loop: the text of the status must
        // also be free of failure words. The status command's own exit code is not looked at.
        const auto status = core::run_command("systemctl status tbus.service");
        if (has_service_failure(status.output)) {
            print("ERROR: Found error in TBUS service restart: " + status.output);
            pause_after_restart_attempt();
            continue;
        }
        pause_after_restart_attempt();
        return;
    }
}

bool start_kvl_tool() {
    const auto result = core::run_command("pdt start");
    if (result.status != 0) {
        print("Failed to start KVL: " + result.output);
        return false;
    }
    return true;
}

PciPdtMap get_pci_pdt_map(std::string_view lspci_output) {
    if (core::run_command("pdt start").status != 0) {
        print("WARN: Failed to start PDT \n");
        return {};
    }
    const auto shortened_to_full = shortened_to_full_map(lspci_output);
    const std::string command = "pdt status -v";
    const auto status = core::run_command(command);
    // Written before the exit status is checked, so the output of a failed run is recorded too.
    write_to_file("pdt_status_-v_for_map", command, status.output);
    if (status.status != 0) {
        print("WARN: Failed to fetch pdt status -v");
        print("PDT Content:");
        print(status.output);
        return {};
    }
    return parse_pdt_status(status.output, shortened_to_full);
}

void set_tbus_conf_path_for_tests(const std::string& path) {
    g_tbus_conf_path = path;
}

void set_restart_pause_for_tests(std::function<void(double seconds)> pause) {
    g_restart_pause = std::move(pause);
}

}  // namespace kora_installer::utils::infrastructure
