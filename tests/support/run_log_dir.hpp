// A run's log directory inside a private temporary directory, as the logging set-up makes it, with
// standard output back on the terminal; the base directory is restored afterwards.
#pragma once

#include <filesystem>
#include <stdexcept>

#include "kora_installer/utils/infrastructure/logging_utils.hpp"
#include "support/temp_dir.hpp"

namespace kora_installer::testing {

class RunLogDir {
  public:
    RunLogDir() {
        utils::infrastructure::set_base_log_dir_for_tests(base_.path().string());
        if (!utils::infrastructure::setup_logging("VT_Upgrade.log")) throw std::runtime_error("no run log");
        utils::infrastructure::install_stdout_sink(nullptr);
        path_ = utils::infrastructure::get_log_dir();
    }
    ~RunLogDir() {
        utils::infrastructure::set_base_log_dir_for_tests(std::string(utils::infrastructure::BASE_LOG_DIR));
    }
    RunLogDir(const RunLogDir&) = delete;
    RunLogDir& operator=(const RunLogDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    TempDir base_;
    std::filesystem::path path_;
};

}  // namespace kora_installer::testing
