// A run's log directory in a private temporary directory for the life of the object, with standard
// output left on the terminal, and the files that the command logs put into it.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/infrastructure/logging_utils.hpp"
#include "kora_installer/utils/vt_utils.hpp"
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
    std::filesystem::path card_folder(const std::string& pci_address) const {
        return path_ / utils::card_log_folder_name(pci_address);
    }
    // The log files in `folder` whose names begin with `base_name` + "_", sorted by name.
    static std::vector<std::filesystem::path> logs(const std::filesystem::path& folder,
                                                   const std::string& base_name) {
        std::vector<std::filesystem::path> found;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(base_name + "_") && name.ends_with(".log")) found.push_back(entry.path());
        }
        std::sort(found.begin(), found.end());
        return found;
    }

  private:
    TempDir base_;
    std::filesystem::path path_;
};

}  // namespace kora_installer::testing
