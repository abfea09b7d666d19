// The run's log directory and the console tee into its "VT_Upgrade.log".
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kora_installer/utils/infrastructure/console.hpp"

namespace kora_installer::utils::infrastructure {

inline constexpr std::string_view BASE_LOG_DIR = "/var/log/kora_installer_logs";

// The local time now as "%Y%m%d_%H%M%S".
std::string local_timestamp();

// The console tee: every text goes to the terminal and is appended to the run log. Safe from several
// threads: one write's terminal copy and file copy stay together. A failing file copy never reaches the
// writer: the terminal copy goes on and one "WARN: " line says the run log could not be written.
// The texts of write_split come scrubbed of the registered secrets (secret_registry) by the console
// line that made them; a plain write is scrubbed here.
class CustomLogger final : public OutputSink {
  public:
    explicit CustomLogger(std::string log_file);
    void write(std::string_view message) override;
    void write_split(std::string_view terminal_text, std::string_view log_text) override;
    void copy_to_log(std::string_view log_text) override;
    void flush() {}
    const std::string& log_file() const { return log_file_; }

  private:
    void append_locked(std::string_view log_text);

    std::string log_file_;
    std::mutex mutex_;
    bool warned_ = false;
};

// Makes the run's directory "<BASE_LOG_DIR>/kora_installer_<timestamp>" and puts the tee on standard
// output with `filename` in it. False (after printing "Failed to setup logging: ...") when it fails.
bool setup_logging(const std::string& filename);

// The run's directory once setup_logging has recorded it, else BASE_LOG_DIR.
std::string get_log_dir();

// The folder of one BMC in the run's directory, "BMC_<host>_logs", created when missing. Every character
// of the host that could leave the run's directory or break a file name becomes "_".
std::string get_bmc_log_dir(const std::string& host);

// For tests: the base directory under which setup_logging makes the run's directory.
void set_base_log_dir_for_tests(const std::string& base);

}  // namespace kora_installer::utils::infrastructure
