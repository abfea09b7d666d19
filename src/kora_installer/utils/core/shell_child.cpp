#include "kora_installer/utils/core/shell_child.hpp"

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

// Both ends close on exec: a shell started at the same moment by another thread must not inherit this
// call's pipe, or this call would wait for that shell's whole run before it sees end of input.
class Pipe {
  public:
    Pipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw_os_error(errno);
        read_end_ = ends[0];
        write_end_ = ends[1];
    }
    ~Pipe() {
        if (read_end_ >= 0) ::close(read_end_);
        if (write_end_ >= 0) ::close(write_end_);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int write_end() const { return write_end_; }
    int release_read_end() {
        const int fd = read_end_;
        read_end_ = -1;
        return fd;
    }

  private:
    int read_end_ = -1;
    int write_end_ = -1;
};

pid_t spawn_shell(const std::string& command, int output_fd, int error_fd) {
    const SpawnSettings settings(output_fd, error_fd);
    char shell[] = "/bin/sh";
    char option[] = "-c";
    char* argv[] = {shell, option, const_cast<char*>(command.c_str()), nullptr};
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, shell, settings.actions(), settings.attributes(), argv, environ);
    if (error != 0) throw_os_error(error);
    return pid;
}

int status_from_wait(int wait_status) {
    if (WIFSIGNALED(wait_status)) return -WTERMSIG(wait_status);
    return WEXITSTATUS(wait_status);
}

}  // namespace

ShellChild::ShellChild(const std::string& command) {
    Pipe output;
    Pipe error;
    pid_ = spawn_shell(command, output.write_end(), error.write_end());
    output_fd_ = output.release_read_end();
    error_fd_ = error.release_read_end();
}

ShellChild::~ShellChild() {
    kill_group_and_reap();
    close(ChildStream::output);
    close(ChildStream::error);
}

int ShellChild::fd(ChildStream stream) const {
    return stream == ChildStream::output ? output_fd_ : error_fd_;
}

void ShellChild::close(ChildStream stream) {
    int& fd = stream == ChildStream::output ? output_fd_ : error_fd_;
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::optional<int> ShellChild::try_collect_status() {
    int wait_status = 0;
    pid_t result;
    do {
        result = ::waitpid(pid_, &wait_status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == 0) return std::nullopt;
    // Whatever waitpid said, the pid is no longer ours to signal: it may already belong to another
    // process.
    reaped_ = true;
    if (result < 0) throw_os_error(errno);
    return status_from_wait(wait_status);
}

void ShellChild::kill_group_and_reap() {
    if (reaped_) return;
    // The shell is unreaped here, so its pid, which is the group's id, cannot have been reused.
    ::kill(-pid_, SIGKILL);
    if (!reap_within(pid_, killed_child_wait_seconds)) reap_in_background(pid_);
    reaped_ = true;
}

}  // namespace kora_installer::utils::core
