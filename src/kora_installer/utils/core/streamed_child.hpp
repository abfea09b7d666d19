// One outside tool started from an argument list (no shell), in a process group of its own, with
// /dev/null as its standard input and its standard output and standard error merged into one pipe that
// the caller reads as the tool prints. The group is what gets stopped: a tool that starts helpers of its
// own must not leave them writing to a card after the caller gave up on it. The tool's process stays
// unreaped until the group has been killed, so the group's id cannot pass to another process meanwhile.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace kora_installer::utils::core {

class StreamedChild {
  public:
    // `argv[0]` is looked up on PATH. Throws std::system_error when the pipe cannot be made or the program
    // cannot be started (a missing program included).
    explicit StreamedChild(const std::vector<std::string>& argv);
    // Kills whatever is left of the group and reaps the tool: nothing outlives the owner.
    ~StreamedChild();
    StreamedChild(const StreamedChild&) = delete;
    StreamedChild& operator=(const StreamedChild&) = delete;

    // The read end of the merged output; -1 once closed.
    int output_fd() const { return output_fd_; }
    void close_output();

    // The tool's status once it has ended (its exit status, or minus the signal that ended it); absent
    // while it runs. The tool is not reaped by this.
    std::optional<int> exit_status();

    // SIGKILL to every process of the group, then the tool reaped, or left to reap itself when it outlasts
    // killed_child_wait_seconds. Safe to call more than once.
    void kill_group_and_reap();

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::optional<int> status_;
    int output_fd_ = -1;
};

}  // namespace kora_installer::utils::core
