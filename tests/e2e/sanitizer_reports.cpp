#include "sanitizer_reports.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace kora_installer::e2e {
namespace fs = std::filesystem;

std::vector<fs::path> sanitizer_report_dirs() {
    std::vector<fs::path> dirs;
    for (const char* variable : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
        const char* options = std::getenv(variable);
        std::istringstream in(options != nullptr ? options : "");
        for (std::string option; std::getline(in, option, ':');) {
            const std::string path = option.starts_with("log_path=") ? option.substr(9) : "";
            // "stderr" and "stdout" name streams, not files.
            if (path.find('/') != std::string::npos) dirs.push_back(fs::path(path).parent_path());
        }
    }
    return dirs;
}

namespace {

// Open to every user with the sticky bit, as /tmp is: a run as another user writes its report beside
// root's, and no user removes another's.
class SanitizerReportsOpenToEveryUser : public ::testing::Environment {
  public:
    void SetUp() override {
        for (const auto& dir : sanitizer_report_dirs()) {
            std::error_code error;
            fs::create_directories(dir, error);
            if (!error) fs::permissions(dir, fs::perms::all | fs::perms::sticky_bit, error);
            if (error) ADD_FAILURE() << "the sanitizer reports' directory " << dir << ": " << error.message();
        }
    }
};

[[maybe_unused]] const auto* const registered =
    ::testing::AddGlobalTestEnvironment(new SanitizerReportsOpenToEveryUser);

}  // namespace
}  // namespace kora_installer::e2e
