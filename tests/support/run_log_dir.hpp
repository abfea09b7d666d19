// A run's log directory in a private temporary directory, for tests of code that keeps per-card command
// logs, and the files that the command logs put into it. Standard output goes back to the terminal;
// capture it separately where a test reads it.
#pragma once

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/infrastructure/logging_utils.hpp"
#include "kora_installer/utils/vt_utils.hpp"
#include "support/file_text.hpp"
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
    // The names of the card's log files, sorted; empty when the card has no folder.
    std::vector<std::string> card_logs(const std::string& pci_address) const {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(card_folder(pci_address), error))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The content of the card's one log whose name begins with `base_name` + "_"; throws unless exactly one.
    std::string card_log(const std::string& pci_address, const std::string& base_name) const {
        std::vector<std::string> found;
        for (const auto& name : card_logs(pci_address))
            if (name.rfind(base_name + "_", 0) == 0 && name.size() == base_name.size() + 20)
                found.push_back(name);
        if (found.size() != 1)
            throw std::runtime_error(std::to_string(found.size()) + " logs named " + base_name + "_*");
        return read_file(card_folder(pci_address) / found.front());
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
