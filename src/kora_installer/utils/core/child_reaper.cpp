/*
 * Collects ended child processes so that they do not stay zombies, either by polling up to a time
 * limit or by handing the wait to a detached thread.
 */
#include "kora_installer/utils/core/child_reaper.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

namespace kora_installer::utils::core {

std::optional<int> reap_within(pid_t pid, double seconds) {
    // The steady clock keeps the limit right when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
        int wait_status = 0;
        const pid_t result = ::waitpid(pid, &wait_status, WNOHANG);
        if (result == pid) return wait_status;
        if (result < 0 && errno != EINTR) return std::nullopt;
        // Checked after waitpid, so a limit of 0 still polls once.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void reap_in_background(pid_t pid) {
    try {
        std::thread([pid] {
            int wait_status = 0;
            // Blocks until the child ends; only an interrupted wait is repeated.
            while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child stays a zombie once it ends, which holds nothing of the run.
    }
}

}  // namespace kora_installer::utils::core
