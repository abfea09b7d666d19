// Whether a process still runs, for tests that end processes. A process that has just been sent SIGKILL
// keeps showing its last state until the kernel has taken it down, and then stays a zombie until its parent
// reaps it; a test that looks once, right after the kill, fails on a busy machine.
//
//     EXPECT_TRUE(testing::stops_running(pid)) << testing::state_text(pid);
#pragma once

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace kora_installer::testing {

// The state letter of /proc/PID/stat ('R', 'S', 'Z', ...); absent when there is no such process (also when
// it ends during the read).
inline std::optional<char> process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    // The command name in parentheses may itself hold ") ".
    const auto name_end = line.rfind(") ");
    if (name_end == std::string::npos || name_end + 2 >= line.size()) return std::nullopt;
    return line[name_end + 2];
}

// Gone, or dead and waiting for its reaper: either way it runs no more.
inline bool has_stopped_running(pid_t pid) {
    const auto state = process_state(pid);
    return !state || *state == 'Z' || *state == 'X';
}

// Waits, at most `bound`, for the process to stop running; false when it still runs then.
inline bool stops_running(pid_t pid, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!has_stopped_running(pid)) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// For a failure message: "process PID is in state S" or "process PID is gone".
inline std::string state_text(pid_t pid) {
    const auto state = process_state(pid);
    return "process " + std::to_string(pid) + (state ? std::string(" is in state ") + *state : " is gone");
}

}  // namespace kora_installer::testing
