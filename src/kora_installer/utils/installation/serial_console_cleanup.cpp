// Serial-console programs left attached to a boot channel get in the way of an install: they are found
// through the process table and each process's open descriptors, and ended one at a time.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "kora_installer/utils/core/fd_io.hpp"
#include "kora_installer/utils/core/interrupt.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/device/boot_channel.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/installation/process_utils.hpp"

namespace kora_installer::utils::installation {
namespace {

using infrastructure::print;
using Clock = std::chrono::steady_clock;

std::string g_proc_root = "/proc";
double g_wait_after_term = 10.0;
double g_wait_after_kill = 5.0;

constexpr std::array<std::string_view, 4> kConsoleTools = {"minicom", "screen", "picocom", "cu"};
constexpr std::string_view kDeletedMark = " (deleted)";
// How often the existence of a signalled process is looked at while no process descriptor serves.
constexpr auto kPollSlice = std::chrono::milliseconds(50);

std::string proc_path(pid_t pid, std::string_view entry) {
    return g_proc_root + "/" + std::to_string(pid) + "/" + std::string(entry);
}

// The kernel's command name, empty when it cannot be read.
std::string process_name(pid_t pid) {
    const core::FileText file = core::read_whole_file(proc_path(pid, "comm"));
    if (!file.text) return "";
    std::string name = *file.text;
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// Field 22 of the stat line, counted after the command name, which may hold blanks and parentheses.
std::optional<unsigned long long> start_time_of(pid_t pid) {
    const core::FileText file = core::read_whole_file(proc_path(pid, "stat"));
    if (!file.text) return std::nullopt;
    const auto close = file.text->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    const auto fields = core::split(std::string_view(*file.text).substr(close + 1));
    // Fields after the name start with the state, field 3.
    if (fields.size() < 20) return std::nullopt;
    const auto digits = core::parse_unsigned_digits(fields[19]);
    if (!digits || digits->size() > 19) return std::nullopt;
    return std::stoull(*digits);
}

bool is_console_tool(const std::string& name) {
    const std::string lower = core::to_lower_ascii(name);
    return std::find(kConsoleTools.begin(), kConsoleTools.end(), lower) != kConsoleTools.end();
}

std::vector<pid_t> process_ids() {
    std::vector<pid_t> pids;
    DIR* dir = ::opendir(g_proc_root.c_str());
    if (!dir) return pids;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.empty() || name.size() > 9 ||
            !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        pids.push_back(static_cast<pid_t>(std::stol(std::string(name))));
    }
    ::closedir(dir);
    std::sort(pids.begin(), pids.end());
    return pids;
}

bool is_channel_node(std::string_view target) {
    const std::string prefix = device::tbus_device_dir() + "/tbus";
    if (!core::starts_with(target, prefix)) return false;
    const std::string_view rest = target.substr(prefix.size());
    const auto slash = rest.find('/');
    const std::string_view number = rest.substr(0, slash);
    const std::string_view node = slash == std::string_view::npos ? "" : rest.substr(slash + 1);
    return !number.empty() &&
           std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           (node == "console" || node == "boot");
}

// Waits for the process to end; true when it did. With a process descriptor the wait is the kernel's,
// else the table is looked at in slices. The user's interrupt ends the wait.
bool wait_for_end(const ProcessHandle& proc, int pidfd, double seconds) {
    const auto end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
        if (core::interrupt_requested()) throw core::Interrupted{};
        if (pidfd < 0 && start_time_of(proc.pid) != proc.start_time) return true;
        const auto now = Clock::now();
        if (now >= end) return false;
        const auto slice = std::min<Clock::duration>(end - now, std::chrono::milliseconds(100));
        if (pidfd >= 0) {
            struct pollfd wanted = {pidfd, POLLIN, 0};
            const auto ms = std::max<long>(
                1, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(slice).count()));
            if (::poll(&wanted, 1, static_cast<int>(ms)) > 0) return true;
        } else {
            std::this_thread::sleep_for(std::min<Clock::duration>(slice, kPollSlice));
        }
    }
}

// False when the process is gone or may not be signalled, which ends the clean-up of it quietly.
bool send(const ProcessHandle& proc, int pidfd, int signal) {
    if (pidfd >= 0) return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
    // Without process descriptors the id is checked just before the signal; a narrow window remains.
    if (start_time_of(proc.pid) != proc.start_time) return false;
    return ::kill(proc.pid, signal) == 0;
}

}  // namespace

void set_proc_root_for_tests(const std::string& dir) {
    g_proc_root = dir;
}

void set_termination_waits_for_tests(double after_term, double after_kill) {
    g_wait_after_term = after_term;
    g_wait_after_kill = after_kill;
}

std::vector<std::string> _process_tbus_fds(pid_t pid) {
    std::vector<std::string> nodes;
    const std::string fd_dir = proc_path(pid, "fd");
    DIR* dir = ::opendir(fd_dir.c_str());
    if (!dir) return nodes;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::array<char, 4096> buffer{};
        const ssize_t length = ::readlinkat(::dirfd(dir), entry->d_name, buffer.data(), buffer.size());
        if (length < 0 || static_cast<std::size_t>(length) >= buffer.size()) continue;
        std::string target(buffer.data(), static_cast<std::size_t>(length));
        if (core::ends_with(target, kDeletedMark)) target.resize(target.size() - kDeletedMark.size());
        if (is_channel_node(target)) nodes.push_back(std::move(target));
    }
    ::closedir(dir);
    std::sort(nodes.begin(), nodes.end());
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
    return nodes;
}

namespace {

void signal_and_wait(const ProcessHandle& proc, int pidfd, const std::string& name) {
    if (start_time_of(proc.pid) != proc.start_time) return;
    if (!send(proc, pidfd, SIGTERM)) return;
    if (wait_for_end(proc, pidfd, g_wait_after_term)) return;
    print("WARN: " + name + " did not exit after SIGTERM; sending SIGKILL");
    if (!send(proc, pidfd, SIGKILL)) return;
    if (wait_for_end(proc, pidfd, g_wait_after_kill)) return;
    print(
        "WARN: " + name +
        " still alive after SIGKILL \u2014 it may be stuck in uninterruptible sleep and could keep the tbus "
        "device busy");
}

}  // namespace

void _terminate_process(const ProcessHandle& proc, const std::string& name) {
    // A process descriptor pins the process: once it is open and the start time still agrees, no later
    // process under the same id can receive the signals.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, proc.pid, 0));
    if (pidfd < 0 && errno != ENOSYS) return;
    try {
        signal_and_wait(proc, pidfd, name);
    } catch (...) {
        if (pidfd >= 0) ::close(pidfd);
        throw;
    }
    if (pidfd >= 0) ::close(pidfd);
}

void clear_up_procesess() {
    print("INFO: Searching for serial sessions attached to tbus devices");
    const pid_t own = ::getpid();
    for (const pid_t pid : process_ids()) {
        if (pid == own) continue;
        const std::string name = process_name(pid);
        if (name.empty() || !is_console_tool(name)) continue;
        const auto start_time = start_time_of(pid);
        if (!start_time) continue;
        const std::vector<std::string> nodes = _process_tbus_fds(pid);
        if (nodes.empty()) continue;
        print("WARN: Found " + name + " attached to " + core::join(nodes, ", ") + ", terminating");
        _terminate_process({pid, *start_time}, name);
    }
}

}  // namespace kora_installer::utils::installation
