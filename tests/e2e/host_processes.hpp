// Bash functions for scripts run in a simulated host (`SimulatedHost::run_shell`) that look at the run's
// own processes, the only ones its process-id namespace shows.
//
//     host_pids PATTERN       the pids of the run's processes whose command line matches PATTERN (pgrep -f)
//     host_pids_left PATTERN  waits, at most 5 s, until none is left, and prints those still there: a
//                             process that has just been killed may show for a moment
#pragma once

#include <string>

namespace kora_installer::e2e {

inline std::string host_process_functions() {
    return "host_pids() { pgrep -f \"$1\"; true; }\n"
           "host_pids_left() { for _ in $(seq 100); do [ -z \"$(host_pids \"$1\")\" ] && return; sleep 0.05; "
           "done\n"
           "  host_pids \"$1\"; }\n";
}

}  // namespace kora_installer::e2e
