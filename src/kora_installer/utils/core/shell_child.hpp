// One "/bin/sh -c" child of the command runner, in a process group of its own, with /dev/null as its
// standard input and its standard output and standard error on two pipes. The group is what gets killed: the
// shell keeps the real tool as its own child, and killing only the shell would leave the tool running and
// holding its device.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace kora_installer::utils::core {

enum class ChildStream { output, error };

class ShellChild {
  public:
    // Throws std::system_error when the pipes cannot be made or the shell cannot be started.
    explicit ShellChild(const std::string& command);
    // Whatever is still running in the group is killed and the shell reaped: nothing outlives the owner.
    ~ShellChild();
    ShellChild(const ShellChild&) = delete;
    ShellChild& operator=(const ShellChild&) = delete;

    // The read end of a stream's pipe; -1 once closed.
    int fd(ChildStream stream) const;
    void close(ChildStream stream);

    // The shell's status once it has ended (its exit status, or minus the signal that ended it);
    // absent while it runs. Throws std::system_error when the status cannot be collected.
    std::optional<int> try_collect_status();

    // SIGKILL to every process of the group, then the shell reaped, or left to reap itself when it
    // outlasts killed_child_wait_seconds.
    void kill_group_and_reap();

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int output_fd_ = -1;
    int error_fd_ = -1;
};

}  // namespace kora_installer::utils::core
