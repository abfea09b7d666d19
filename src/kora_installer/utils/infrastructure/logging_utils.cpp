/*
 * Chooses a directory for the run, creates it, and puts a tee on standard output that copies
 * console text into a file there. setup_logging records the directory under g_log_dir_mutex, and
 * get_log_dir and get_bmc_log_dir build on the recorded value. Text enters the tee through write,
 * write_split or copy_to_log and ends in append_locked, which runs under the tee's own mutex. A
 * failed append turns into a terminal warning instead of an error for the caller.
 */
#include "kora_installer/utils/infrastructure/logging_utils.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "kora_installer/utils/core/fd_io.hpp"
#include "kora_installer/utils/core/os_error.hpp"
#include "kora_installer/utils/infrastructure/secret_registry.hpp"

namespace kora_installer::utils::infrastructure {
namespace {

std::mutex g_log_dir_mutex;
std::optional<std::string> g_vt_log_dir;
std::string g_base_log_dir(BASE_LOG_DIR);

// Appends the whole text; returns 0 or the errno of the failure.
int append_to_file(const std::string& path, std::string_view text) {
    // Opened anew for each text, so a run log that was moved or deleted is created again by the
    // next append.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    int error = core::write_all(fd, text);
    // A close error counts only when the write succeeded, so the first failure is the one
    // returned.
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
}

}  // namespace

std::string local_timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%d_%H%M%S", &local);
    return buffer;
}

CustomLogger::CustomLogger(std::string log_file) : log_file_(std::move(log_file)) {}

void CustomLogger::write(std::string_view message) {
    const std::string clean = scrub_registered_secrets(message);
    // write_split locks mutex_ itself, so it must not be held here: std::mutex is not recursive.
    write_split(clean, clean);
}

void CustomLogger::write_split(std::string_view terminal_text, std::string_view log_text) {
    std::lock_guard lock(mutex_);
    // Both copies were scrubbed value by value as the line was made.
    write_terminal_copy(terminal_text);
    append_locked(log_text);
}

void CustomLogger::copy_to_log(std::string_view log_text) {
    std::lock_guard lock(mutex_);
    append_locked(log_text);
}

void CustomLogger::append_locked(std::string_view log_text) {
    const int error = append_to_file(log_file_, log_text);
    if (error == 0) {
        // A success arms the warning again: fail, fail, success, fail prints two warnings.
        warned_ = false;
    } else if (!warned_) {
        warned_ = true;
        // Must not go through write, which would lock the mutex this thread already holds.
        write_terminal_copy("WARN: Failed to write the run log '" + log_file_ +
                            "': " + core::os_error_text(error) + "\n");
    }
}

bool setup_logging(const std::string& filename) {
    // A closed terminal or pipe must not kill the run; the file copy goes on.
    ::signal(SIGPIPE, SIG_IGN);
    std::string run_dir;
    {
        std::lock_guard lock(g_log_dir_mutex);
        run_dir = g_base_log_dir + "/kora_installer_" + local_timestamp();
        g_vt_log_dir = run_dir;
    }
    std::error_code error;
    std::filesystem::create_directories(run_dir, error);
    if (error) {
        print("Failed to setup logging: " + core::os_error_text(error.value(), run_dir));
        return false;
    }
    // Tees are never destroyed: threads and late statics may print until the process ends. They stay
    // reachable here, so a second set-up (tests) leaks nothing.
    static auto* const tees = new std::vector<std::unique_ptr<CustomLogger>>();
    tees->push_back(std::make_unique<CustomLogger>(run_dir + "/" + filename));
    // The sink's raw pointer survives growth of the vector, which moves the unique_ptrs and not
    // the loggers.
    install_stdout_sink(tees->back().get());
    return true;
}

std::string get_log_dir() {
    std::lock_guard lock(g_log_dir_mutex);
    if (g_vt_log_dir && !g_vt_log_dir->empty()) return *g_vt_log_dir;
    return std::string(BASE_LOG_DIR);
}

std::string get_bmc_log_dir(const std::string& host) {
    std::string host_safe;
    for (char c : host) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unsafe = c == '.' || c == ':' || c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f;
        host_safe.push_back(unsafe ? '_' : c);
    }
    const std::string bmc_dir = get_log_dir() + "/BMC_" + host_safe + "_logs";
    // An existing folder is fine; a failure throws std::filesystem::filesystem_error to the
    // caller.
    std::filesystem::create_directories(bmc_dir);
    return bmc_dir;
}

void set_base_log_dir_for_tests(const std::string& base) {
    std::lock_guard lock(g_log_dir_mutex);
    g_base_log_dir = base;
    g_vt_log_dir.reset();
}

}  // namespace kora_installer::utils::infrastructure
