// Cost of the command runner next to the bare process start it wraps, and the program's own start-up.
// Usage: runner_bench [path/to/kora-installer]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kora_installer/utils/core/commands.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using kora_installer::utils::infrastructure::print;

struct Figures {
    double mean_us;
    double median_us;
    double p95_us;
};

Figures measure(int rounds, const std::function<void()>& body) {
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(rounds));
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        body();
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(samples.begin(), samples.end());
    double total = 0;
    for (const double sample : samples) total += sample;
    return {total / rounds, samples[samples.size() / 2], samples[samples.size() * 95 / 100]};
}

// fork, exec, wait with the output thrown away: the floor under any runner.
bool fork_exec_wait(const char* path, char* const argv[]) {
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execv(path, argv);
        ::_exit(127);
    }
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status);
}

void report(const std::string& label, int rounds, const Figures& figures) {
    print(fmt::format("{:<44} N={:<4} mean {:8.1f} us  median {:8.1f} us  p95 {:8.1f} us", label, rounds,
                      figures.mean_us, figures.median_us, figures.p95_us));
}

}  // namespace

int main(int argc, char** argv) {
    constexpr int kRounds = 500;
    bool all_ran = true;
    report("run_command(\"true\")", kRounds, measure(kRounds, [&] {
               all_ran = kora_installer::utils::core::run_command("true").status == 0 && all_ran;
           }));
    char true_path[] = "/bin/true";
    char* const true_argv[] = {true_path, nullptr};
    report("fork/exec/wait /bin/true", kRounds,
           measure(kRounds, [&] { all_ran = fork_exec_wait(true_path, true_argv) && all_ran; }));
    if (argc < 2 || ::access(argv[1], X_OK) != 0) {
        print("kora-installer --version: skipped (no program path given)");
        return all_ran ? EXIT_SUCCESS : EXIT_FAILURE;
    }
    constexpr int kStarts = 50;
    char version_option[] = "--version";
    char* const program_argv[] = {argv[1], version_option, nullptr};
    report("kora-installer --version (process start-up)", kStarts,
           measure(kStarts, [&] { fork_exec_wait(argv[1], program_argv); }));
    return all_ran ? EXIT_SUCCESS : EXIT_FAILURE;
}
