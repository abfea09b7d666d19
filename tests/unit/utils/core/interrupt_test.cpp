#include "kora_installer/utils/core/interrupt.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>

#include "kora_installer/utils/core/commands.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"

namespace kora_installer::utils::core {
namespace {

[[noreturn]] void exit_with_problem(const std::string& problem) {
    if (!problem.empty()) infrastructure::print_stderr(problem);
    std::_Exit(problem.empty() ? 0 : 1);
}

bool is_blocked(int signal_number) {
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, signal_number) == 1;
}

// Started as some supervisors start programs: SIGCHLD ignored, so the kernel reaps the children, and the
// stop signals blocked. Runs in a child process of its own.
[[noreturn]] void start_with_inherited_signal_state_and_exit() {
    ::signal(SIGCHLD, SIG_IGN);
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop_signals, signal_number);
    ::pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    if (run_command("exit 3").status != 1) exit_with_problem("the inherited state did not break the runner");

    reset_inherited_signal_state();
    const CommandResult result = run_command("echo ran; exit 3");
    if (result.status != 3 || result.output != "ran\n")
        exit_with_problem("after the reset: " + std::to_string(result.status) + " " + result.output);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        if (is_blocked(signal_number))
            exit_with_problem("signal " + std::to_string(signal_number) + " blocked");
    }
    exit_with_problem("");
}

TEST(SignalStateDeathTest, StartUpUndoesAnIgnoredSigchldAndBlockedStopSignals) {
    EXPECT_EXIT(start_with_inherited_signal_state_and_exit(), ::testing::ExitedWithCode(0), "");
}

// A hang-up raises the flag as Ctrl-C does; under nohup it stays ignored and the run goes on.
[[noreturn]] void hang_up_and_exit(bool ignored_at_start) {
    if (ignored_at_start) ::signal(SIGHUP, SIG_IGN);
    install_interrupt_handler();
    ::raise(SIGHUP);
    exit_with_problem(interrupt_requested() == !ignored_at_start ? "" : "wrong flag after SIGHUP");
}

TEST(SignalStateDeathTest, HangUpInterruptsUnlessIgnoredAtStartUp) {
    EXPECT_EXIT(hang_up_and_exit(false), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(hang_up_and_exit(true), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kora_installer::utils::core
