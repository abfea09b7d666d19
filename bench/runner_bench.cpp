// What one call of the command runner costs next to the bare process start it wraps, and how long the
// program itself takes to start. The runner's own overhead (process group, two pipes, poll, decoding) is
// the difference between the first two figures, which run in the same binary so that they share the
// machine's load. Wall-clock time throughout: the work happens in child processes, not on this thread.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kora_installer/utils/core/commands.hpp"

namespace {

constexpr int kRepetitions = 5;

void with_statistics(benchmark::internal::Benchmark* benchmark) {
    benchmark->Repetitions(kRepetitions)
        ->DisplayAggregatesOnly(true)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
}

// Starts the program with its output thrown away and waits for it: the floor under any runner.
bool spawn_and_wait(char* const argv[]) {
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_RunCommandTrue(benchmark::State& state) {
    for (auto _ : state) {
        if (kora_installer::utils::core::run_command("true").status != 0) {
            state.SkipWithError("run_command(\"true\") failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RunCommandTrue)->Apply(with_statistics);

// The same shell and command line as the runner's call above, with nothing around it.
void BM_BareSpawnShellTrue(benchmark::State& state) {
    char shell[] = "/bin/sh";
    char option[] = "-c";
    char command[] = "true";
    char* const argv[] = {shell, option, command, nullptr};
    for (auto _ : state) {
        if (!spawn_and_wait(argv)) {
            state.SkipWithError("/bin/sh -c true failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareSpawnShellTrue)->Apply(with_statistics);

// Process start-up of the program: loader, static set-up, option parsing, exit.
void BM_ProgramVersion(benchmark::State& state) {
    char program[] = KORA_BINARY;
    char option[] = "--version";
    char* const argv[] = {program, option, nullptr};
    if (::access(program, X_OK) != 0) {
        state.SkipWithError("the program is not built");
        return;
    }
    for (auto _ : state) {
        if (!spawn_and_wait(argv)) {
            state.SkipWithError("kora-installer --version failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProgramVersion)->Apply(with_statistics);

}  // namespace
