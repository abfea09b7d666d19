// Runs one child process with captured output and a deadline, for the end-to-end tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace kora_installer::e2e {

struct ChildOptions {
    std::filesystem::path cwd;
    std::filesystem::path stdin_file = "/dev/null";
    std::vector<std::string> extra_env;  // "NAME=value", added to the test's own environment
    std::chrono::milliseconds timeout{30000};
};

struct ChildResult {
    int exit_status = -1;  // -1 unless the child exited by itself
    int signal = 0;        // the signal that ended it, 0 when it exited
    bool timed_out = false;
    std::string out;
    std::string err;
};

// The child leads a process group of its own, so that on expiry the whole group is killed; whatever the group
// left running is killed once the child has ended, so no test leaks processes into the next one.
ChildResult run_child(const std::vector<std::string>& argv, const ChildOptions& options);

}  // namespace kora_installer::e2e
