// Bash functions for scripts run in a simulated host (`SimulatedHost::run_shell`) that look at the host's
// own processes. Other tests' processes run on the same machine at the same time, so a process counts only
// when its environment names this host.
//
//     host_pids PATTERN       the pids of this host's processes whose command line matches PATTERN (pgrep -f)
//     host_pids_left PATTERN  waits, at most 5 s, until none is left, and prints those still there: a
//                             process that has just been killed may show for a moment
#pragma once

#include <string>

namespace kora_installer::e2e {

inline std::string host_process_functions() {
    return "host_pids() { for p in $(pgrep -f \"$1\"); do\n"
           "  tr '\\0' '\\n' </proc/$p/environ 2>/dev/null | grep -qxF \"KORA_SIM_HOST=$KORA_SIM_HOST\" && "
           "echo $p\n"
           "done; true; }\n"
           "host_pids_left() { for _ in $(seq 100); do [ -z \"$(host_pids \"$1\")\" ] && return; sleep 0.05; "
           "done\n"
           "  host_pids \"$1\"; }\n";
}

}  // namespace kora_installer::e2e
