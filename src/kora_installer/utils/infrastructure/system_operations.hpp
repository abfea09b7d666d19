// Host services the cards depend on: the boot-channel service (tbus) with its force mode, and the tools
// service (pdt) with its map from PCI functions to tools' device paths.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace kora_installer::utils::infrastructure {

inline constexpr int MAX_RETRIES = 3;                    // attempts of the service restart
inline constexpr int TBUS_SERVICE_RESTART_TIMEOUT = 60;  // seconds, the restart command
inline constexpr double TBUS_RESTART_PAUSE_SECONDS = 60.0;
inline constexpr std::string_view TBUS_CONF_PATH = "/etc/tbus.conf";

// Full PCI address (domain included) to the function's device path under "/dev/pdt/".
using PciPdtMap = std::map<std::string, std::string>;

// Makes the boot-channel configuration hold an active "FORCE_MODE 1". A missing setting is appended in
// place; an edited file is replaced through a temporary file in its own directory, with the old file's
// owner, group and mode, so a failed edit never leaves it half written, and rewritten in place where it
// cannot be replaced (a file bind-mounted on the path). A file that cannot be read, or an edit that fails,
// gives one "WARN: " line; nothing is thrown, since the channel check calls this in every attempt.
void set_tbus_force_mode();

// Sets force mode, then restarts "tbus.service" with up to MAX_RETRIES attempts, pausing
// TBUS_RESTART_PAUSE_SECONDS after every attempt, the successful one included. Each failed attempt prints
// one "ERROR: " line; the caller learns the outcome by looking for the boot channels again. Ctrl-C during
// a pause throws core::Interrupted at once.
void restart_tbus_service();

// Runs "pdt start"; true on status 0, else prints "Failed to start KVL: " + its output.
bool start_kvl_tool();

// Starts the tools service and maps every PCI function of "pdt status -v" to its device path; a short
// address in the status takes its domain from `lspci_output` ("lspci -D -nn"), else "0000". Empty when
// either command fails (after a "WARN: " line).
PciPdtMap get_pci_pdt_map(std::string_view lspci_output);

// For tests: the configuration file the force mode edits.
void set_tbus_conf_path_for_tests(const std::string& path);
// For tests: what pauses between restart attempts; nullptr goes back to really sleeping.
void set_restart_pause_for_tests(std::function<void(double seconds)> pause);

}  // namespace kora_installer::utils::infrastructure
