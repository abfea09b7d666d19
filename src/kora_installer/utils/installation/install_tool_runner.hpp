// The install tool of a bundle install, run for one card as a child in a session of its own. The runner
// keeps every line the tool writes, and ends the tool (its whole process group) early when the card's
// monitor has seen the card ready, when the tool runs past its time-out, or when the user interrupts the
// run; it waits a bounded time for the tool to end and collects what it wrote last before it returns. A
// tool that not even SIGKILL ends (stuck in the kernel on a hung card) is logged and left to be reaped
// whenever it ends, so it never holds the run.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kora_installer/utils/device/vt_device_fwd.hpp"

namespace kora_installer::utils::installation {

class InstallProgress;

// The tool's argument list, built from its parts: a bundle path with a blank in it stays one argument
// and cannot add an option.
struct InstallToolCommand {
    std::vector<std::string> argv;

    // The line as the install log shows it, each argument quoted for a shell where it needs to be.
    std::string text() const;
};

struct InstallToolOptions {
    std::string bundle_path = {};
    std::string tbus_device = {};
    std::optional<std::string> config_file = std::nullopt;  // empty or absent: no " -c"
    bool deferred = false;
    bool runtime = false;
    bool keep_log = false;
    std::optional<int> activate = std::nullopt;
};

// "/usr/sbin/vtb-install -v -b BUNDLE -r TBUS [-c CFG] [--deferred] [--runtime] [-k] [-a N]".
InstallToolCommand compose_install_command(const InstallToolOptions& options);

// The status of a run that the user's interrupt ended.
inline constexpr int INSTALL_INTERRUPTED_STATUS = 130;

// (output, status): the lines joined with "\n", and the tool's own status (minus the signal that ended
// it); 0 with a closing "[SUCCESS: Process terminated early - device ready status confirmed by misc
// monitoring]" line after an early stop; 124 with "[TIMEOUT: vtb-install process killed after <timeout>
// seconds]" after the time-out; 130 with an "[INTERRUPTED: ...]" line after the user's interrupt; 1 with
// "Failed to start vtb-install process: <error>" as the whole output when it could not be started. A
// line ends at "\n", "\r\n" or a lone "\r"; bytes that are not UTF-8 become U+FFFD. Throws
// std::out_of_range for a card without an entry in `progress`.
std::pair<std::string, int> _run_interruptible_vtb_install(const InstallToolCommand& command,
                                                           const device::VTDevice& device,
                                                           InstallProgress& progress, double timeout);

// For tests: what sends a signal to a tool's process group (null: kill(2) again), so that a tool that
// cannot be killed can be played by one whose signals are dropped.
void set_tool_group_signal_for_tests(int (*signal_group)(pid_t group, int signal_number));

// Ends with SIGKILL every install-tool process working on the boot channel `tbus` (an argument equal to
// it), except this program itself. A name that is not "tbus" + digits ends nothing.
void kill_vtb_install(const std::string& tbus);

}  // namespace kora_installer::utils::installation
