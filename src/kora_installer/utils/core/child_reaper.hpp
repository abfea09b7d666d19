#pragma once

#include <sys/types.h>

#include <optional>

namespace kora_installer::utils::core {

// How long a killed child is waited for before it is left to reap itself: a process stuck in the kernel
// on a hung device ignores even SIGKILL, and must not hold the run (and its lock) with it.
inline constexpr double killed_child_wait_seconds = 2.0;

// Waits up to `seconds` for the child `pid` to end and reaps it: its wait status, or absent when it is
// still running at the limit (or cannot be waited for). EINTR does not cut the wait short.
std::optional<int> reap_within(pid_t pid, double seconds);

// Hands the child `pid` to a detached thread that reaps it whenever it ends, so it leaves no zombie. From
// here on its pid is no longer the caller's: it may be reused once the child is gone.
void reap_in_background(pid_t pid);

}  // namespace kora_installer::utils::core
