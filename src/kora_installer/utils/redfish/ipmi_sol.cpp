#include "kora_installer/utils/redfish/ipmi_sol.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "kora_installer/utils/core/child_reaper.hpp"
#include "kora_installer/utils/core/fd_io.hpp"
#include "kora_installer/utils/core/os_error.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/core/utf8.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/infrastructure/log_tree.hpp"
#include "kora_installer/utils/infrastructure/secret_registry.hpp"
#include "kora_installer/utils/redfish/exceptions.hpp"

extern char** environ;

namespace kora_installer::utils::redfish {
namespace {

infrastructure::Logger& log() {
    return infrastructure::get_logger(IPMI_SOL_LOGGER);
}

constexpr std::string_view kNotFound =
    "ipmitool binary not found on PATH. Install ipmitool to use IPMI SOL (e.g. `sudo dnf install ipmitool` "
    "or `sudo apt install ipmitool`).";

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Starts the tool in a process group of its own, so that the terminal's Ctrl-C reaches the program
// (which ends the tool in order) and stop() can signal everything the tool started. A tool in a
// background group that reads or sets the terminal would be stopped by SIGTTIN or SIGTTOU; it ignores
// them instead. `output_fd` becomes its standard output and error. Throws std::system_error when it
// cannot be started; nothing is left running then.
pid_t spawn_tool(const std::vector<std::string>& argv, const std::vector<std::string>& env, int output_fd) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    // The child reports a failed exec through this pipe; it closes on a successful one.
    int status_pipe[2];
    if (::pipe2(status_pipe, O_CLOEXEC) != 0) throw core::OsError(errno);
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        ::close(status_pipe[0]);
        ::close(status_pipe[1]);
        throw core::OsError(error);
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGTTOU, &ignore, nullptr);
        ::sigaction(SIGTTIN, &ignore, nullptr);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::dup2(output_fd, STDOUT_FILENO);
        ::dup2(output_fd, STDERR_FILENO);
        ::execve(args[0], args.data(), envp.data());
        const int error = errno;
        [[maybe_unused]] auto written = ::write(status_pipe[1], &error, sizeof error);
        ::_exit(127);
    }
    ::setpgid(pid, pid);  // also from here, so the group exists before anyone signals it
    ::close(status_pipe[1]);
    int child_error = 0;
    ssize_t n;
    do {
        n = ::read(status_pipe[0], &child_error, sizeof child_error);
    } while (n < 0 && errno == EINTR);
    ::close(status_pipe[0]);
    if (n == static_cast<ssize_t>(sizeof child_error)) {
        ::waitpid(pid, nullptr, 0);
        throw core::OsError(child_error, argv.front());
    }
    return pid;
}

// Reaps the process if it ends within `seconds`.
bool wait_for_exit(pid_t pid, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// SIGKILL to the tool's group, then a wait of at most `seconds`: a tool stuck in the kernel on a hung
// device ignores even SIGKILL, and must not hold the run with it; it is then reaped whenever it ends.
// False when it was left running.
bool kill_and_reap(pid_t pid, double seconds) {
    ::kill(-pid, SIGKILL);
    if (core::reap_within(pid, seconds)) return true;
    core::reap_in_background(pid);
    return false;
}

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           ::cfgetispeed(&a) == ::cfgetispeed(&b) && ::cfgetospeed(&a) == ::cfgetospeed(&b);
}

}  // namespace

struct IPMISOL::Tee {
    std::atomic<bool> stop_requested{false};
    std::function<void(std::string_view)> out;
    int read_fd = -1;
    int wake_read = -1;
    int wake_write = -1;
    // Guards the capture file: stop() closes it while the copying thread may be writing, and a line must
    // never go to a descriptor that was closed (and perhaps reused for another file).
    std::mutex file_mutex;
    int file_fd = -1;
    std::mutex done_mutex;
    std::condition_variable done_cv;
    bool done = false;

    ~Tee() {
        close_fd(read_fd);
        close_fd(wake_read);
        close_fd(wake_write);
        close_file();
    }

    void request_stop() {
        stop_requested = true;
        if (wake_write >= 0) {
            [[maybe_unused]] auto written = ::write(wake_write, "x", 1);
        }
    }

    void close_file() {
        std::lock_guard lock(file_mutex);
        close_fd(file_fd);
    }

    // False once a stop was requested: the line is not copied and the loop ends.
    bool deliver(std::string_view raw_line) {
        if (stop_requested) return false;
        // The capture is a file of the BMC's folder like any other: the run's secrets never reach it.
        const auto line = infrastructure::scrub_registered_secrets(core::decode_utf8_replace(raw_line));
        try {
            out(line);
        } catch (const std::exception&) {
            // A sink that cannot take this line loses it; copying goes on.
        }
        std::lock_guard lock(file_mutex);
        if (file_fd >= 0) core::write_all(file_fd, line);
        return true;
    }

    // Every "\r\n" and every lone "\r" ends a line, delivered with a single "\n"; a partial line waits for
    // its end, or for the end of the output.
    void run() {
        std::string pending;
        bool after_cr = false;
        char buffer[65536];
        while (!stop_requested) {
            pollfd fds[2] = {{read_fd, POLLIN, 0}, {wake_read, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[1].revents != 0 || stop_requested) break;
            const ssize_t n = ::read(read_fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (!pending.empty()) deliver(pending);
                break;
            }
            for (ssize_t i = 0; i < n; ++i) {
                const char c = buffer[i];
                if (after_cr && c == '\n') {
                    after_cr = false;
                    continue;
                }
                after_cr = c == '\r';
                if (c != '\n' && c != '\r') {
                    pending.push_back(c);
                    continue;
                }
                pending.push_back('\n');
                if (!deliver(pending)) return;
                pending.clear();
            }
        }
    }

    void finish() {
        std::lock_guard lock(done_mutex);
        done = true;
        done_cv.notify_all();
    }
};

std::string ipmitool_path() {
    const char* path_env = std::getenv("PATH");
    const std::string search = path_env ? path_env : "/bin:/usr/bin";
    for (const auto& dir : core::split(search, ":")) {
        // An empty entry would mean the working directory: not a place to pick up a tool run as root.
        if (dir.empty()) continue;
        const auto candidate = dir + "/ipmitool";
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    throw IPMIError(std::string(kNotFound));
}

std::vector<std::string> build_ipmitool_cmd(std::string_view host, std::string_view user,
                                            std::string_view verb) {
    return {ipmitool_path(),  "-I", "lanplus", "-H", std::string(host), "-U", std::string(user), "-E", "sol",
            std::string(verb)};
}

std::vector<std::string> ipmitool_env(std::string_view password) {
    constexpr std::string_view kName = "IPMITOOL_PASSWORD=";
    std::vector<std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (!core::starts_with(*entry, kName)) env.emplace_back(*entry);
    }
    env.push_back(std::string(kName) + std::string(password));
    return env;
}

IPMISOL::IPMISOL(std::string host, std::string user, std::string password, SolOptions options)
    : host_(std::move(host)),
      user_(std::move(user)),
      password_(std::move(password)),
      out_path_(std::move(options.out_path)),
      stdout_sink_(std::move(options.stdout_sink)),
      timings_(options.timings),
      tee_(std::make_shared<Tee>()) {
    if (!stdout_sink_) stdout_sink_ = [](std::string_view text) { infrastructure::write_stdout(text); };
}

IPMISOL::~IPMISOL() {
    stop();
}

std::optional<pid_t> IPMISOL::pid() const {
    if (pid_ <= 0) return std::nullopt;
    return pid_;
}

void IPMISOL::deactivate_quietly() {
    const auto argv = build_ipmitool_cmd(host_, user_, "deactivate");
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    try {
        if (null_fd < 0) throw core::OsError(errno, "/dev/null");
        const pid_t pid = spawn_tool(argv, ipmitool_env(password_), null_fd);
        ::close(null_fd);
        if (!wait_for_exit(pid, timings_.deactivate_s)) {
            kill_and_reap(pid, timings_.kill_wait_s);
            log().debug("sol deactivate (pre) ignored: ipmitool sol deactivate timed out after {:g} seconds",
                        timings_.deactivate_s);
        }
    } catch (const std::system_error& error) {
        if (null_fd >= 0) ::close(null_fd);
        log().debug("sol deactivate (pre) ignored: {}", error.what());
    }
}

void IPMISOL::spawn() {
    if (pid_ > 0) return;
    const auto argv = build_ipmitool_cmd(host_, user_, "activate");
    log().info("starting ipmitool SOL session to {}", host_);

    int output[2];
    int wake[2];
    if (::pipe2(output, O_CLOEXEC) != 0) throw core::OsError(errno);
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(output[0]);
        ::close(output[1]);
        throw core::OsError(error);
    }
    // The tool shares the program's terminal; what it changes there is put back by stop().
    if (::isatty(STDIN_FILENO)) {
        termios settings{};
        if (::tcgetattr(STDIN_FILENO, &settings) == 0) saved_terminal_ = settings;
    }
    try {
        pid_ = spawn_tool(argv, ipmitool_env(password_), output[1]);
    } catch (...) {
        for (const int fd : {output[0], output[1], wake[0], wake[1]}) ::close(fd);
        saved_terminal_.reset();
        throw;
    }
    ::close(output[1]);
    // Each session copies through state of its own, so a thread left behind by an earlier stop() never
    // sees this session's descriptors.
    auto tee = std::make_shared<Tee>();
    tee->out = stdout_sink_;
    tee->stop_requested = stop_flag_.load();
    tee->read_fd = output[0];
    tee->wake_read = wake[0];
    tee->wake_write = wake[1];
    {
        std::lock_guard stopping(stop_mutex_);
        tee_ = tee;
    }

    if (!out_path_ || out_path_->empty()) return;
    const auto path = std::filesystem::absolute(*out_path_);
    std::filesystem::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) throw core::OsError(errno, path.string());
    if (::fchmod(fd, 0600) != 0) {
        const int error = errno;
        ::close(fd);
        throw core::OsError(error, path.string());
    }
    std::lock_guard lock(tee_->file_mutex);
    tee_->file_fd = fd;
}

void IPMISOL::start() {
    spawn();
    auto tee = tee_;
    tee_thread_.emplace([tee] {
        ::pthread_setname_np(::pthread_self(), "ipmi-sol-tee");
        try {
            tee->run();
        } catch (...) {
            // Nothing leaves the thread; the console copy simply ends.
        }
        tee->finish();
    });
}

void IPMISOL::run_until_stopped() {
    spawn();
    try {
        tee_->run();
    } catch (...) {
        stop();
        throw;
    }
    stop();
}

void IPMISOL::restore_terminal() {
    if (!saved_terminal_) return;
    termios now{};
    if (::tcgetattr(STDIN_FILENO, &now) == 0 && !same_settings(now, *saved_terminal_)) {
        // A program in a background group would be stopped by SIGTTOU for this; the settings are put
        // back all the same.
        struct sigaction ignore {};
        struct sigaction previous {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGTTOU, &ignore, &previous);
        ::tcsetattr(STDIN_FILENO, TCSADRAIN, &*saved_terminal_);
        ::sigaction(SIGTTOU, &previous, nullptr);
    }
    saved_terminal_.reset();
}

void IPMISOL::stop() {
    std::lock_guard stopping(stop_mutex_);
    stop_flag_ = true;
    tee_->request_stop();
    if (pid_ > 0) {
        const pid_t pid = pid_;
        ::kill(-pid, SIGTERM);
        ::kill(-pid, SIGCONT);
        if (!wait_for_exit(pid, timings_.term_wait_s) && !kill_and_reap(pid, timings_.kill_wait_s))
            log().debug("error stopping ipmitool: process {} did not exit after SIGKILL", pid);
        pid_ = -1;
        restore_terminal();
    }
    if (tee_thread_) {
        std::unique_lock lock(tee_->done_mutex);
        const bool ended = tee_->done_cv.wait_for(lock, std::chrono::duration<double>(timings_.join_s),
                                                  [&] { return tee_->done; });
        lock.unlock();
        // A thread still stuck in a write keeps its own share of the state; it never holds the program.
        if (ended)
            tee_thread_->join();
        else
            tee_thread_->detach();
        tee_thread_.reset();
    }
    tee_->close_file();
}

void IPMISOL::scoped(const std::function<void(IPMISOL&)>& body) {
    deactivate_quietly();
    try {
        body(*this);
    } catch (...) {
        try {
            stop();
            deactivate_quietly();
        } catch (const std::exception& error) {
            log().debug("sol deactivate (pre) ignored: {}", error.what());
        }
        throw;
    }
    stop();
    deactivate_quietly();
}

}  // namespace kora_installer::utils::redfish
