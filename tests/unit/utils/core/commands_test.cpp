#include "kora_installer/utils/core/commands.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kora_installer/utils/core/interrupt.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "support/file_text.hpp"
#include "support/process_state.hpp"
#include "support/temp_dir.hpp"

namespace kora_installer::utils::core {
namespace {

using kora_installer::testing::stops_running;
using kora_installer::testing::TempDir;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kFffd = "\xEF\xBF\xBD";

std::string q(const std::filesystem::path& path) {
    return shell_quote(path.string());
}

using testing::read_file;

std::vector<pid_t> read_pids(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<pid_t> pids;
    for (pid_t pid; in >> pid;) pids.push_back(pid);
    return pids;
}

// Background processes a test leaves on purpose are ended with it, whatever its outcome.
class KillOnExit {
  public:
    explicit KillOnExit(std::filesystem::path pid_file) : pid_file_(std::move(pid_file)) {}
    ~KillOnExit() {
        for (const pid_t pid : read_pids(pid_file_)) ::kill(pid, SIGKILL);
    }

  private:
    std::filesystem::path pid_file_;
};

TEST(RunCommand, ReturnsStandardOutputThenStandardErrorWithTheStatus) {
    struct Case {
        const char* command;
        const char* output;
        int status;
    };
    const Case cases[] = {
        {"true", "", 0},
        {"echo out; echo err >&2", "out\nerr\n", 0},
        {"printf 'e\\n' >&2; printf 'a\\n'; printf 'b'", "a\nbe\n", 0},
        {"echo mine; exit 124", "mine\n", 124},
        {"echo partial; exit 3", "partial\n", 3},
        {"printf 'a\\r\\nb\\rc\\n'; printf 'e\\r\\n' >&2", "a\nb\nc\ne\n", 0},
        {"printf '\\303\\251\\r'", "\xc3\xa9\n", 0},
        {"kill -9 $$", "", -9},
        {"echo gone; kill -TERM $$", "gone\n", -15},
    };
    for (const Case& c : cases) {
        const CommandResult result = run_command(c.command, 10);
        EXPECT_EQ(result.output, c.output) << c.command;
        EXPECT_EQ(result.status, c.status) << c.command;
    }
}

// A caller that ignores SIGPIPE must not pass that on: "tool | head" would make the tool fail with
// "Broken pipe" instead of ending quietly.
TEST(RunCommand, CommandStartsWithDefaultSigpipeHandling) {
    struct sigaction previous {};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    const CommandResult pipeline = run_command("yes | head -n 1", 10);
    ::sigaction(SIGPIPE, &previous, nullptr);
    EXPECT_EQ(pipeline.output, "y\n");
    EXPECT_EQ(pipeline.status, 0);
}

// The program's standard input is kept for its own questions: a tool that reads its input gets end of
// input at once instead of taking the answer (or, from a terminal, being stopped until its time-out),
// while a pipe inside the command line still feeds its reader.
TEST(RunCommand, ToolsReadNullInputAndPipesInTheCommandLineStillWork) {
    // Non-blocking, so that the test's own read below fails instead of hanging when a tool took the input.
    int input[2];
    ASSERT_EQ(::pipe2(input, O_NONBLOCK), 0);
    ASSERT_EQ(::write(input[1], "y\n", 2), 2);
    const int saved_stdin = ::dup(STDIN_FILENO);
    ::dup2(input[0], STDIN_FILENO);
    const CommandResult reader = run_command("cat; echo end", 5);
    const CommandResult pipeline = run_command("printf 'a\\nb\\n' | cat", 5);
    char answer[3] = {};
    const ssize_t answer_size = ::read(STDIN_FILENO, answer, 2);
    ::dup2(saved_stdin, STDIN_FILENO);
    for (const int fd : {saved_stdin, input[0], input[1]}) ::close(fd);

    EXPECT_EQ(reader.output, "end\n");
    EXPECT_EQ(reader.status, 0);
    EXPECT_EQ(pipeline.output, "a\nb\n");
    ASSERT_EQ(answer_size, 2);
    EXPECT_STREQ(answer, "y\n") << "the program's own input is left for the program";
}

TEST(RunCommand, MissingCommandIsACompletedRunWithTheShellsMessage) {
    const CommandResult result = run_command("kora_no_such_tool --query", 10);
    EXPECT_EQ(result.status, 127);
    EXPECT_NE(result.output.find("kora_no_such_tool: not found"), std::string::npos) << result.output;
}

TEST(RunCommand, InvalidUtf8IsDecodedFromTheOneRunWithLineEndsKept) {
    const TempDir dir;
    const auto runs = dir.path() / "runs";
    const CommandResult result =
        run_command("echo run >> " + q(runs) + "; printf 'x\\377\\r\\n'; printf 'e\\r\\n' >&2", 10);
    EXPECT_EQ(result.output, "x" + kFffd + "\r\ne\r\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(runs), "run\n");
}

TEST(RunCommand, NulInTheCommandLineIsAFailureToRun) {
    const CommandResult result = run_command(std::string_view("echo a\0b", 8), 10);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output.rfind("Command execution failed: ", 0), 0u) << result.output;
}

TEST(RunCommand, TimeOutNamesTheLimitAsGiven) {
    EXPECT_EQ(run_command("sleep 5", 0.2).output, "Command timed out after 0.2 seconds");
    const CommandResult whole = run_command("sleep 5", 0);
    EXPECT_EQ(whole.output, "Command timed out after 0 seconds");
    EXPECT_EQ(whole.status, 124);
}

// The shell keeps the real command as its child, and a background job can hold the pipes after the
// shell is gone: the time-out must end all of them and return at once.
TEST(RunCommand, TimeOutKillsEveryProcessOfTheCommandAndReturnsPromptly) {
    for (const char* tail : {"; wait", ""}) {
        const TempDir dir;
        const auto pid_file = dir.path() / "pid";
        const KillOnExit cleanup(pid_file);
        const auto start = Clock::now();
        // Long enough for the shell to write the pid on a loaded machine.
        const CommandResult result = run_command("sleep 30 & echo $! > " + q(pid_file) + tail, 1.5);
        EXPECT_LT(Clock::now() - start, 5s) << tail;
        EXPECT_EQ(result.status, 124) << tail;
        EXPECT_EQ(result.output, "Command timed out after 1.5 seconds");
        const auto pids = read_pids(pid_file);
        ASSERT_EQ(pids.size(), 1u) << tail;
        EXPECT_TRUE(stops_running(pids[0])) << tail;
    }
}

TEST(RunCommand, LargeOutputOnBothStreamsDoesNotStall) {
    const std::size_t size = 4'000'000;
    const CommandResult result =
        run_command("head -c 4000000 /dev/zero | tr '\\0' e >&2; head -c 4000000 /dev/zero | tr '\\0' o", 60);
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(result.output.size(), 2 * size);
    EXPECT_EQ(result.output, std::string(size, 'o') + std::string(size, 'e'));
}

// Half of the calls leave a process running in the background (stdout elsewhere, as a daemon would);
// had it inherited another call's pipe, that call would wait for it.
TEST(RunCommand, ConcurrentCallsGetTheirOwnOutputAndNeverWaitForEachOther) {
    const TempDir dir;
    const auto pid_file = dir.path() / "background";
    const KillOnExit cleanup(pid_file);
    constexpr int kCalls = 64;
    std::vector<CommandResult> results(kCalls);
    std::vector<Clock::duration> durations(kCalls);
    std::vector<std::thread> threads;
    for (int i = 0; i < kCalls; ++i) {
        threads.emplace_back([&, i] {
            const std::string id = std::to_string(i);
            std::string command = "echo out-" + id + "; echo err-" + id + " >&2";
            double timeout = 30;
            if (i == 0) {
                command = "sleep 30";
                timeout = 0.3;
            } else if (i % 2 == 1) {
                command = "sleep 10 >/dev/null 2>&1 & echo $! >> " + q(pid_file) + "; " + command;
            }
            const auto start = Clock::now();
            results[i] = run_command(command, timeout);
            durations[i] = Clock::now() - start;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(results[0].status, 124);
    for (int i = 1; i < kCalls; ++i) {
        const std::string id = std::to_string(i);
        EXPECT_EQ(results[i].output, "out-" + id + "\nerr-" + id + "\n");
        EXPECT_EQ(results[i].status, 0);
        EXPECT_LT(durations[i], 5s) << "call " << i;
    }
}

TEST(ShellQuote, QuotesEverythingButPlainWords) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "''"},
        {"0000:03:00.0", "0000:03:00.0"},
        {"/dev/tbus0/boot", "/dev/tbus0/boot"},
        {"a@b%c+d=e,f_g-h", "a@b%c+d=e,f_g-h"},
        {"two words", "'two words'"},
        {"it's", "'it'\"'\"'s'"},
        {"$HOME", "'$HOME'"},
        {"`id`", "'`id`'"},
        {"a\nb", "'a\nb'"},
        {"\t", "'\t'"},
        {"*", "'*'"},
    };
    for (const auto& [word, quoted] : cases) EXPECT_EQ(shell_quote(word), quoted) << word;
}

TEST(ShellQuote, QuotedWordReachesTheCommandUnchanged) {
    for (const std::string word : {"", "it's", "''''", "$(touch pwned)", "`id`", "a\nb", " lead trail ",
                                   "; rm -rf x", "\\", "\"", "-n", "~root", "*", "\xc3\xa9"}) {
        const CommandResult result = run_command("printf %s " + shell_quote(word), 10);
        EXPECT_EQ(result.output, word);
        EXPECT_EQ(result.status, 0) << word;
    }
}

// Runs in a child process of its own: the interrupt flag, once raised, stays raised.
[[noreturn]] void interrupt_a_running_command_and_exit(const std::filesystem::path& dir) {
    const auto pid_file = dir / "pid";
    install_interrupt_handler();
    std::thread interrupter([&] {
        for (const auto until = Clock::now() + 5s; Clock::now() < until && read_pids(pid_file).empty();)
            std::this_thread::sleep_for(5ms);
        ::raise(SIGINT);
    });
    std::string problem;
    try {
        run_command("sleep 30 & echo $! > " + q(pid_file) + "; wait", 20);
        problem = "the command was not interrupted";
    } catch (const Interrupted&) {
    }
    interrupter.join();
    const auto pids = read_pids(pid_file);
    if (problem.empty() && (pids.size() != 1 || !stops_running(pids[0])))
        problem = "the command's background process was left running";
    try {
        run_command("touch " + q(dir / "later"));
    } catch (const Interrupted&) {
    }
    if (problem.empty() && std::filesystem::exists(dir / "later"))
        problem = "a command was started after the interrupt";
    if (!problem.empty()) infrastructure::print_stderr(problem);
    std::_Exit(problem.empty() ? 0 : 1);
}

TEST(RunCommandDeathTest, InterruptKillsTheCommandAndThrows) {
    const TempDir dir;
    EXPECT_EXIT(interrupt_a_running_command_and_exit(dir.path()), ::testing::ExitedWithCode(0), "");
}

int open_descriptors_until_none_is_left(std::vector<int>& taken) {
    int count = 0;
    for (int fd; (fd = ::dup(STDIN_FILENO)) >= 0; ++count) taken.push_back(fd);
    return count;
}

// Three free descriptors: room for the first pipe but not the second. A result comes back, not a crash or
// a throw, and the first pipe is given back.
[[noreturn]] void run_without_free_descriptors_and_exit() {
    const rlimit limit{256, 256};
    ::setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<int> taken;
    open_descriptors_until_none_is_left(taken);
    for (int i = 0; i < 3; ++i, taken.pop_back()) ::close(taken.back());
    const CommandResult result = run_command("true");
    const bool expected =
        result.status == 1 && result.output == "Command execution failed: [Errno 24] Too many open files";
    const bool all_given_back = open_descriptors_until_none_is_left(taken) == 3;
    if (!expected) infrastructure::print_stderr(result.output);
    if (!all_given_back) infrastructure::print_stderr("a descriptor was left open");
    std::_Exit(expected && all_given_back ? 0 : 1);
}

TEST(RunCommandDeathTest, FailureToStartIsReportedWithTheSystemsError) {
    EXPECT_EXIT(run_without_free_descriptors_and_exit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kora_installer::utils::core
