/*
 * Starts a tool with both output streams on one pipe and tracks it until it is killed and reaped.
 * The caller reads output_fd and may poll exit_status, which observes the end of the tool without
 * reaping it. kill_group_and_reap, also run by the destructor, ends the group and fixes the final
 * status.
 */
#include "kora_installer/utils/core/streamed_child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "kora_installer/utils/core/child_reaper.hpp"
#include "kora_installer/utils/core/spawn_settings.hpp"

namespace kora_installer::utils::core {
namespace {

[[noreturn]] void throw_os_error(int error_number) {
    throw std::system_error(error_number, std::generic_category());
}

int status_from_wait(int wait_status) {
    if (WIFSIGNALED(wait_status)) return -WTERMSIG(wait_status);
    return WEXITSTATUS(wait_status);
}

}  // namespace

StreamedChild::StreamedChild(const std::vector<std::string>& argv) {
    if (argv.empty()) throw_os_error(EINVAL);
    int ends[2];
    // Close on exec, so that a tool started by another thread at the same moment does not hold this pipe.
    if (::pipe2(ends, O_CLOEXEC) != 0) throw_os_error(errno);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    int error = 0;
    {
        const SpawnSettings settings(ends[1], ends[1]);
        error =
            ::posix_spawnp(&pid_, args[0], settings.actions(), settings.attributes(), args.data(), environ);
    }
    ::close(ends[1]);
    if (error != 0) {
        ::close(ends[0]);
        throw_os_error(error);
    }
    output_fd_ = ends[0];
}

StreamedChild::~StreamedChild() {
    kill_group_and_reap();
    close_output();
}

void StreamedChild::close_output() {
    if (output_fd_ >= 0) ::close(output_fd_);
    output_fd_ = -1;
}

std::optional<int> StreamedChild::exit_status() {
    // The stored status also serves calls made after the reaping, when waitid could no longer find
    // the tool.
    if (status_) return status_;
    siginfo_t info{};
    int result;
    do {
        // WNOWAIT leaves an ended tool as a zombie, which keeps its pid reserved for the later
        // group kill.
        result = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (result < 0 && errno == EINTR);
    if (result < 0) throw_os_error(errno);
    // With WNOHANG a running tool is reported as success with si_pid 0, not as an error.
    if (info.si_pid == 0) return std::nullopt;
    // An exit with code 3 gives 3; death by SIGKILL gives -9.
    status_ = info.si_code == CLD_EXITED ? info.si_status : -info.si_status;
    return status_;
}

void StreamedChild::kill_group_and_reap() {
    if (reaped_) return;
    // The tool is unreaped here, so its pid, the group's id, still names this group.
    ::kill(-pid_, SIGKILL);
    const std::optional<int> wait_status = reap_within(pid_, killed_child_wait_seconds);
    if (!wait_status) reap_in_background(pid_);
    // A status already seen by exit_status wins over the result of the kill; a tool that outlasts
    // the wait is recorded as killed.
    if (!status_) status_ = wait_status ? status_from_wait(*wait_status) : -SIGKILL;
    reaped_ = true;
}

}  // namespace kora_installer::utils::core
