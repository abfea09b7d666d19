// The card's serial console through its BMC, by IPMI serial-over-LAN with ipmitool: every console line
// is copied to an output (standard output by default) and, when asked, appended to a capture file. The
// console never goes through the logger tree: it runs at up to about 100 KB/s of partly binary data.
//
// ipmitool runs from an argument vector, in a process group of its own, with the password only in its
// environment. Stopping it restores the terminal when the tool changed its settings, and no line is
// written to the capture file once stop() has closed it.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kora_installer::utils::redfish {

inline constexpr std::string_view IPMI_SOL_LOGGER = "kora_installer.utils.redfish.ipmi_sol";

// The limits of the orderly end; tests shorten them.
struct SolTimings {
    double deactivate_s = 15.0;  // a deactivation is abandoned (and killed) after this
    double term_wait_s = 5.0;    // wait after SIGTERM before SIGKILL
    double kill_wait_s = 5.0;    // wait after SIGKILL before the process is given up
    double join_s = 2.0;         // wait for the copying thread
};

struct SolOptions {
    std::optional<std::string> out_path;  // the capture file; absent or empty: none
    // Receives each console line; empty: the program's standard output (the console tee once the run log
    // is set up). It must be safe to call from the copying thread.
    std::function<void(std::string_view)> stdout_sink;
    SolTimings timings;
};

// The path of "ipmitool" on PATH; IPMIError with the install hint when there is none.
std::string ipmitool_path();
// <ipmitool> -I lanplus -H <host> -U <user> -E sol <verb>
std::vector<std::string> build_ipmitool_cmd(std::string_view host, std::string_view user,
                                            std::string_view verb);
// The process's environment as "NAME=value" entries, with IPMITOOL_PASSWORD set to the password; the
// process's own environment is not changed.
std::vector<std::string> ipmitool_env(std::string_view password);

class IPMISOL {
  public:
    IPMISOL(std::string host, std::string user, std::string password, SolOptions options = {});
    // Stops a session still running.
    ~IPMISOL();
    IPMISOL(const IPMISOL&) = delete;
    IPMISOL& operator=(const IPMISOL&) = delete;

    // Spawns the tool and copies on the thread "ipmi-sol-tee"; returns at once. Does not deactivate first.
    void start();
    // Spawns the tool and copies on this thread until its output ends or stop() is called, then stops.
    void run_until_stopped();
    // SIGTERM, then SIGKILL, to the tool's group; the copying thread joined; the capture file closed; the
    // terminal settings put back if the tool changed them. Any number of times, from any thread.
    void stop();

    // Releases a session still held on the BMC (for instance by another user), runs `body`, then stops
    // and releases the session again. A missing ipmitool throws IPMIError; a failing deactivation is only
    // logged. When `body` throws, its error is the one that passes on.
    void scoped(const std::function<void(IPMISOL&)>& body);

    // Runs "sol deactivate" to its end with its output discarded; failures are logged only.
    void deactivate_quietly();

    const std::string& host() const { return host_; }
    const std::string& user() const { return user_; }
    const std::optional<std::string>& out_path() const { return out_path_; }
    // The running tool's process id, absent when none.
    std::optional<pid_t> pid() const;

    struct Tee;  // the copying loop's state, shared with a thread that stop() may have to leave behind

  private:
    void spawn();
    void restore_terminal();

    std::string host_;
    std::string user_;
    std::string password_;
    std::optional<std::string> out_path_;
    std::function<void(std::string_view)> stdout_sink_;
    SolTimings timings_;
    std::atomic<pid_t> pid_{-1};
    std::atomic<bool> stop_flag_{false};  // set by stop(), never cleared: an object serves one session
    std::mutex stop_mutex_;               // stop() may come from several threads at once
    std::shared_ptr<Tee> tee_;
    std::optional<std::thread> tee_thread_;
    std::optional<termios> saved_terminal_;
};

}  // namespace kora_installer::utils::redfish
