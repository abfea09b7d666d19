/*
 * Starts a program in its own process group with stdout and stderr on pipes, and gathers the
 * output and the way it ended. One loop alternates between draining the pipes and polling for the
 * child's exit, so a child that fills a pipe can't block while its parent waits for it. The loop
 * ends when the child is reaped and both pipes are at end of file, when the grace period after its
 * exit runs out, or at the deadline. The group is then killed, and a child not yet reaped is
 * waited for, so the result carries a status on expiry too.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace kora_installer::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Output that a straggler keeps open after the child ended is not waited for longer than this.
constexpr std::chrono::milliseconds kDrainGrace{2000};
// Longest wait in one round of the loop, and so roughly how late an exit or the deadline is
// noticed.
constexpr int kPollMillis = 20;

// The default argument reads errno at the call, before anything here can change it. Functions that
// return their error code, such as posix_spawn, need it passed in.
[[noreturn]] void throw_errno(const char* what, int code = errno) {
    throw std::system_error(code, std::generic_category(), what);
}

// Owns both ends; -1 marks an end as closed. That lets run_child close an end early and the
// destructor run later without closing a descriptor number twice, and it is why copying is ruled
// out.
struct Pipe {
    int read_end = -1;
    int write_end = -1;
    Pipe() {
        int fds[2];
        // Close-on-exec keeps these descriptors out of the child. The copies that dup2 makes on
        // stdout and stderr don't carry the flag and stay open.
        if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno("pipe2");
        read_end = fds[0];
        write_end = fds[1];
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void close_read() {
        if (read_end >= 0) ::close(read_end);
        read_end = -1;
    }
    void close_write() {
        if (write_end >= 0) ::close(write_end);
        write_end = -1;
    }
};

// The pointers refer into the given strings, so the vector must outlive them and stay unchanged.
// The closing null is how exec finds the end of the list.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

pid_t spawn(const std::vector<std::string>& argv, const ChildOptions& options, Pipe& out, Pipe& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the order they are added: stdin is opened before the directory change,
    // so a relative path is resolved from the test's own directory.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, options.stdin_file.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write_end, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write_end, STDERR_FILENO);
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 means a new group whose id is the child's pid, which is what makes kill(-pid) reach
    // the whole group. The empty mask keeps signals blocked in the test from staying blocked in
    // the child.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t no_signals;
    sigemptyset(&no_signals);
    posix_spawnattr_setsigmask(&attributes, &no_signals);

    std::vector<std::string> args = argv;
    std::vector<std::string> env = child_environment(options.extra_env);
    auto arg_pointers = c_strings(args);
    auto env_pointers = c_strings(env);
    pid_t pid = -1;
    // There is no PATH search here, so the first argument has to be a path to the program.
    const int code = ::posix_spawn(&pid, args.front().c_str(), &actions, &attributes, arg_pointers.data(),
                                   env_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (code != 0) throw_errno("posix_spawn", code);
    return pid;
}

// Reads what is ready on the open pipes; closes a pipe at end of file.
void read_ready(std::array<Pipe*, 2> pipes, std::array<std::string*, 2> sinks, int wait_millis) {
    std::array<pollfd, 2> fds{};
    // A closed pipe has descriptor -1, which poll ignores, so each index still pairs a pipe with
    // its sink.
    for (std::size_t i = 0; i < pipes.size(); ++i) fds[i] = {pipes[i]->read_end, POLLIN, 0};
    if (::poll(fds.data(), fds.size(), wait_millis) < 0 && errno != EINTR) throw_errno("poll");
    for (std::size_t i = 0; i < pipes.size(); ++i) {
        // A hang-up counts as ready too: the read then returns the remaining bytes or 0, and 0 is
        // what closes the pipe.
        if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        char buffer[65536];
        const ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
        if (count > 0) {
            sinks[i]->append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            pipes[i]->close_read();
        }
    }
}

// A status is either an exit or a signal, so the other field keeps its default of -1 or 0.
void record_status(int status, ChildResult& result) {
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

}  // namespace

ChildResult run_child(const std::vector<std::string>& argv, const ChildOptions& options) {
    if (argv.empty()) throw std::invalid_argument("run_child needs a program");
    Pipe out;
    Pipe err;
    const pid_t pid = spawn(argv, options, out, err);
    // While the parent holds a write end, its reads can't reach end of file, and each run would
    // last until the grace period ends.
    out.close_write();
    err.close_write();

    ChildResult result;
    const auto deadline = Clock::now() + options.timeout;
    std::optional<Clock::time_point> drain_until;
    bool reaped = false;
    while (!reaped || out.read_end >= 0 || err.read_end >= 0) {
        const auto now = Clock::now();
        if (now >= deadline) {
            // Reaching the deadline with the child already reaped means only the output was still
            // open, which isn't a timeout.
            result.timed_out = !reaped;
            break;
        }
        if (drain_until && now >= *drain_until) break;
        if (out.read_end >= 0 || err.read_end >= 0) {
            read_ready({&out, &err}, {&result.out, &result.err}, kPollMillis);
        } else {
            ::usleep(kPollMillis * 1000);
        }
        int status = 0;
        if (!reaped && ::waitpid(pid, &status, WNOHANG) == pid) {
            reaped = true;
            record_status(status, result);
            drain_until = Clock::now() + kDrainGrace;
        }
    }
    ::kill(-pid, SIGKILL);
    // After SIGKILL the blocking wait ends soon. A child killed on expiry is thus normally
    // reported with signal 9 and exit_status -1.
    if (!reaped) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        record_status(status, result);
    }
    return result;
}

}  // namespace kora_installer::e2e
