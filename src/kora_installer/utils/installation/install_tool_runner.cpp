#include "kora_installer/utils/installation/install_tool_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "kora_installer/utils/core/child_reaper.hpp"
#include "kora_installer/utils/core/commands.hpp"
#include "kora_installer/utils/core/constants.hpp"
#include "kora_installer/utils/core/interrupt.hpp"
#include "kora_installer/utils/core/os_error.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/core/utf8.hpp"
#include "kora_installer/utils/device/tbus_name.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/installation/install_progress.hpp"
#include "kora_installer/utils/installation/install_timings.hpp"

namespace kora_installer::utils::installation {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int kill_group(pid_t group, int signal_number) {
    return ::kill(-group, signal_number);
}

// Tests put a tool that no signal ends in the place of kill_group.
int (*signal_tool_group)(pid_t, int) = kill_group;

// The pids of the processes still in the process group `group`, the leader first.
std::vector<pid_t> processes_in_group(pid_t group);

// A tool that did not end after SIGKILL (stuck in the kernel on a hung card) must not hold the run: its
// pids are logged and it is reaped on a thread of its own whenever it ends, so it leaves no zombie.
void leave_behind(pid_t pid, const std::string& label) {
    std::vector<std::string> pids;
    for (const pid_t member : processes_in_group(pid)) pids.push_back(std::to_string(member));
    if (pids.empty()) pids.push_back(std::to_string(pid));
    infrastructure::print("WARNING: vtb-install on " + label +
                          " did not end after SIGKILL; left running: " + core::join(pids, ", "));
    core::reap_in_background(pid);
}

// The tool with its output and error on one pipe, standard input /dev/null, every signal at its default,
// and a session of its own: its process group is the tool and everything it starts.
class ToolProcess {
  public:
    ToolProcess(const std::vector<std::string>& argv, std::string label) : label_(std::move(label)) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
        read_fd_ = ends[0];
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
        ::posix_spawnattr_init(&attributes);
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        ::posix_spawnattr_setsigmask(&attributes, &none);
        ::posix_spawnattr_setsigdefault(&attributes, &all);
        ::posix_spawnattr_setflags(&attributes,
                                   POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        std::vector<char*> args;
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        const int error = ::posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), environ);
        ::posix_spawnattr_destroy(&attributes);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        if (error != 0) {
            ::close(read_fd_);
            throw std::system_error(error, std::generic_category());
        }
        ::fcntl(read_fd_, F_SETFL, ::fcntl(read_fd_, F_GETFL) | O_NONBLOCK);
    }

    // Nothing of the tool outlives its owner, whatever way the runner leaves, unless SIGKILL cannot end it.
    ~ToolProcess() {
        if (!status_ && !left_behind_) {
            signal_group(SIGKILL);
            std::string ignored;
            const auto start = Clock::now();
            while (!status() && seconds_since(start) < install_timings().kill_wait) read_some(0.05, ignored);
            give_up_if_running();
        }
        if (read_fd_ >= 0) ::close(read_fd_);
    }
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    const std::optional<int>& status() {
        if (status_ || left_behind_) return status_;
        int wait_status = 0;
        pid_t result;
        do {
            result = ::waitpid(pid_, &wait_status, WNOHANG);
        } while (result < 0 && errno == EINTR);
        if (result == pid_) status_ = decode(wait_status);
        if (result < 0) status_ = 1;
        return status_;
    }

    // The group id is the tool's pid for as long as the tool is unreaped, so it cannot name another group.
    void signal_group(int signal_number) {
        if (!status_ && !left_behind_) signal_tool_group(pid_, signal_number);
    }

    bool left_behind() const { return left_behind_; }

    // From here on the tool is the reaper's: its pid may be reused once it is gone, so it is never
    // signalled or waited for again here.
    void give_up_if_running() {
        if (status() || left_behind_) return;
        left_behind_ = true;
        leave_behind(pid_, label_);
    }

    // Waits up to `seconds` for output and reads what is there; false once the pipe is at its end.
    bool read_some(double seconds, std::string& sink) {
        if (read_fd_ < 0) return false;
        pollfd fd{read_fd_, POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(seconds * 1000));
        if (ready <= 0) return true;
        std::array<char, 65536> buffer;
        while (true) {
            const ssize_t count = ::read(read_fd_, buffer.data(), buffer.size());
            if (count > 0) {
                sink.append(buffer.data(), static_cast<std::size_t>(count));
                continue;
            }
            if (count < 0 && errno == EINTR) continue;
            if (count < 0 && errno == EAGAIN) return true;
            ::close(read_fd_);
            read_fd_ = -1;
            return false;
        }
    }

  private:
    static int decode(int wait_status) {
        return WIFSIGNALED(wait_status) ? -WTERMSIG(wait_status) : WEXITSTATUS(wait_status);
    }

    std::string label_;
    pid_t pid_ = -1;
    int read_fd_ = -1;
    std::optional<int> status_;
    bool left_behind_ = false;
};

// Lines in arrival order; a "\r" at the end of a chunk waits for the next one, which may bring its "\n".
class LineCollector {
  public:
    void feed(std::string& raw) {
        pending_ += raw;
        raw.clear();
        std::size_t start = 0;
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            const char c = pending_[i];
            if (c != '\n' && c != '\r') continue;
            if (c == '\r' && i + 1 == pending_.size()) break;
            push(std::string_view(pending_).substr(start, i - start));
            if (c == '\r' && pending_[i + 1] == '\n') ++i;
            start = i + 1;
        }
        pending_.erase(0, start);
    }

    void finish() {
        if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
        if (!pending_.empty()) push(pending_);
        pending_.clear();
    }

    void add(std::string line) { lines_.push_back(std::move(line)); }
    std::string joined() const { return core::join(lines_, "\n"); }

  private:
    void push(std::string_view line) { lines_.push_back(core::decode_utf8_replace(line)); }

    std::string pending_;
    std::vector<std::string> lines_;
};

// Reads until the pipe is at its end and the tool has been reaped, within `limit`. A process that left
// the group may still hold the pipe: what it wrote until the limit is kept.
void collect_rest(ToolProcess& tool, LineCollector& lines, double limit) {
    const auto start = Clock::now();
    std::string raw;
    bool open = true;
    while (open && seconds_since(start) < limit) {
        open = tool.read_some(0.05, raw);
        lines.feed(raw);
        if (!open && (tool.status() || tool.left_behind())) break;
    }
    lines.finish();
}

// Reads the tool's output until it has ended or `limit` has passed.
void read_while_running(ToolProcess& tool, LineCollector& lines, double limit) {
    const auto start = Clock::now();
    std::string raw;
    while (!tool.status() && seconds_since(start) < limit) {
        tool.read_some(0.05, raw);
        lines.feed(raw);
    }
}

// SIGTERM to the group, SIGKILL when the tool is still there after the grace, and a short wait for it to
// go; its output is read all the while, so nothing it writes on the way out is lost. A tool that not even
// SIGKILL ends is left to the reaper.
void stop_tool(ToolProcess& tool, LineCollector& lines, const InstallTimings& timings) {
    tool.signal_group(SIGTERM);
    read_while_running(tool, lines, timings.stop_grace);
    if (tool.status()) return;
    tool.signal_group(SIGKILL);
    read_while_running(tool, lines, timings.kill_wait);
    tool.give_up_if_running();
}

// The whole of a small /proc file; absent when it cannot be read.
std::optional<std::string> read_proc_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    std::array<char, 4096> buffer;
    ssize_t count;
    while ((count = ::read(fd, buffer.data(), buffer.size())) > 0)
        text.append(buffer.data(), static_cast<std::size_t>(count));
    ::close(fd);
    if (count < 0) return std::nullopt;
    return text;
}

// The numeric entries of /proc, as pids.
std::vector<pid_t> process_ids() {
    std::vector<pid_t> pids;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return pids;
}

std::vector<pid_t> processes_in_group(pid_t group) {
    std::vector<pid_t> members;
    for (const pid_t pid : process_ids()) {
        // "pid (comm) state ppid pgrp ...": the name may hold blanks and parentheses, the rest cannot.
        const auto stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
        const auto name_end = stat ? stat->rfind(')') : std::string::npos;
        if (name_end == std::string::npos) continue;
        const auto fields = core::split(std::string_view(*stat).substr(name_end + 1));
        if (fields.size() > 2 && fields[2] == std::to_string(group))
            pid == group ? (void)members.insert(members.begin(), pid) : members.push_back(pid);
    }
    return members;
}

}  // namespace

void set_tool_group_signal_for_tests(int (*signal_group)(pid_t group, int signal_number)) {
    signal_tool_group = signal_group != nullptr ? signal_group : kill_group;
}

std::string InstallToolCommand::text() const {
    std::vector<std::string> words;
    for (const auto& arg : argv) words.push_back(core::shell_quote(arg));
    return core::join(words, " ");
}

InstallToolCommand compose_install_command(const InstallToolOptions& options) {
    InstallToolCommand command{
        {std::string(core::VTB_INSTALL_PATH), "-v", "-b", options.bundle_path, "-r", options.tbus_device}};
    if (options.config_file && !options.config_file->empty()) {
        command.argv.push_back("-c");
        command.argv.push_back(*options.config_file);
    }
    if (options.deferred) command.argv.push_back("--deferred");
    if (options.runtime) command.argv.push_back("--runtime");
    if (options.keep_log) command.argv.push_back("-k");
    if (options.activate) {
        command.argv.push_back("-a");
        command.argv.push_back(std::to_string(*options.activate));
    }
    return command;
}

std::pair<std::string, int> _run_interruptible_vtb_install(const InstallToolCommand& command,
                                                           const device::VTDevice& device,
                                                           InstallProgress& progress, double timeout) {
    const InstallTimings& timings = install_timings();
    std::optional<ToolProcess> tool;
    try {
        tool.emplace(command.argv, device.tbus_device().value_or("None"));
    } catch (const std::system_error& error) {
        return {"Failed to start vtb-install process: " + core::os_error_text(error.code().value()), 1};
    }
    LineCollector lines;
    const auto start_time = Clock::now();
    auto last_check_time = start_time;
    std::string raw;
    const auto stop_with = [&](std::string closing_line, int status) {
        stop_tool(*tool, lines, timings);
        collect_rest(*tool, lines, timings.stopped_output_limit);
        lines.add(std::move(closing_line));
        return std::pair{lines.joined(), status};
    };
    while (!tool->status()) {
        if (core::interrupt_requested())
            return stop_with("[INTERRUPTED: vtb-install process stopped on the user's request]",
                             INSTALL_INTERRUPTED_STATUS);
        if (seconds_since(start_time) > timeout)
            return stop_with(
                "[TIMEOUT: vtb-install process killed after " + seconds_text(timeout) + " seconds]", 124);
        if (std::chrono::duration<double>(Clock::now() - last_check_time).count() >=
            timings.ready_check_interval) {
            const bool ready = progress.with_entry(
                device, [](ProgressEntry& entry) { return entry.ready_found_in_misc_log; });
            if (ready)
                return stop_with(
                    "[SUCCESS: Process terminated early - device ready status confirmed by misc monitoring]",
                    0);
            last_check_time = Clock::now();
        }
        tool->read_some(timings.read_wait, raw);
        lines.feed(raw);
    }
    collect_rest(*tool, lines, timings.final_output_limit);
    return {lines.joined(), *tool->status()};
}

void kill_vtb_install(const std::string& tbus) {
    if (!device::is_tbus_device_name(tbus)) return;
    const pid_t own_pid = ::getpid();
    std::string own_name;
    if (const auto own = read_proc_file("/proc/self/cmdline")) {
        const std::string first = own->substr(0, own->find('\0'));
        own_name = first.substr(first.rfind('/') + 1);
    }
    std::vector<pid_t> targets;
    for (const pid_t pid : process_ids()) {
        if (pid == own_pid) continue;
        const std::string name = std::to_string(pid);
        // A process may end while it is looked at; it is then simply not there.
        const auto comm = read_proc_file("/proc/" + name + "/comm");
        const auto cmdline = read_proc_file("/proc/" + name + "/cmdline");
        if (!comm || !cmdline) continue;
        std::vector<std::string> args = core::split(*cmdline, std::string(1, '\0'));
        if (!args.empty() && args.back().empty()) args.pop_back();
        bool names_vtb_install = core::contains(*comm, "vtb-install");
        bool on_channel = false;
        bool is_own_program = false;
        for (const auto& arg : args) {
            names_vtb_install =
                names_vtb_install || core::contains(arg.substr(arg.rfind('/') + 1), "vtb-install");
            on_channel = on_channel || arg == tbus;
            is_own_program = is_own_program || (!own_name.empty() && arg == own_name);
        }
        if (names_vtb_install && on_channel && !is_own_program) targets.push_back(pid);
    }
    for (const pid_t pid : targets) core::run_command("kill -9 " + std::to_string(pid));
}

}  // namespace kora_installer::utils::installation
