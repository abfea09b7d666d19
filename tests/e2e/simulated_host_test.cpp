/*
 * Tries the host entry script on a throwaway directory and keeps the outcome for the fixture's
 * SetUp. No reason lets a test run; a reason skips it, or fails it under CI.
 */
#include "simulated_host_test.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "child_process.hpp"

namespace kora_installer::e2e {
namespace fs = std::filesystem;
namespace {

std::string setup_failure_reason(const std::string& stderr_text) {
    const std::string marker = "enter_host: ";
    // The last marker wins: "enter_host: a\nenter_host: b\n" yields "b".
    const auto at = stderr_text.rfind(marker);
    if (at == std::string::npos) {
        const auto last = stderr_text.find_last_not_of(" \n");
        return last == std::string::npos ? "entering a probe host failed" : stderr_text.substr(0, last + 1);
    }
    const auto end = stderr_text.find('\n', at);
    // Without a newline, npos as the count takes the rest of the text.
    return stderr_text.substr(at + marker.size(), end == std::string::npos ? end : end - at - marker.size());
}

std::optional<std::string> probe() {
    if (::geteuid() != 0) return "needs root (mount namespaces and overlay mounts)";
    fs::create_directories(KORA_E2E_WORK_DIR);
    // The pid keeps test processes running at the same time out of each other's directory.
    const fs::path host = fs::path(KORA_E2E_WORK_DIR) / ("probe-" + std::to_string(::getpid()));
    fs::remove_all(host);
    fs::create_directories(host);
    ChildOptions options;
    options.cwd = host;
    const std::string script = std::string(KORA_SOURCE_DIR) + "/tests/e2e/sim/enter_host.sh";
    const ChildResult result =
        run_child({"/bin/bash", script, host.string(), (host / "run").string(), "/bin/true"}, options);
    // Must be evaluated before the removal below deletes the marker file.
    const bool entered = fs::exists(host / "run/entered") && result.exit_status == 0;
    // The error_code overload keeps a failed cleanup from throwing away the probe's answer.
    std::error_code ignored;
    fs::remove_all(host, ignored);
    if (entered) return std::nullopt;
    return setup_failure_reason(result.err);
}

bool under_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

}  // namespace

const std::optional<std::string>& simulation_unavailable() {
    // Should probe() throw, the static stays uninitialised and the next call probes again.
    static const std::optional<std::string> reason = probe();
    return reason;
}

void SimulatedHostTest::SetUp() {
    const auto& reason = simulation_unavailable();
    if (!reason) return;
    // FAIL() returns from SetUp, so the skip below is not reached.
    if (under_ci()) FAIL() << "simulated hosts are required under CI but unavailable: " << *reason;
    GTEST_SKIP() << "end-to-end tests skipped, simulated hosts unavailable: " << *reason;
}

}  // namespace kora_installer::e2e
