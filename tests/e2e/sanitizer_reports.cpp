#include "sanitizer_reports.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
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

// The first folder above `dir` that users other than its owner and group may not pass through, if any.
std::optional<fs::path> private_folder_above(const fs::path& dir) {
    const fs::path absolute = fs::absolute(dir).lexically_normal();
    for (fs::path above = absolute.parent_path();; above = above.parent_path()) {
        std::error_code error;
        const fs::perms perms = fs::status(above, error).permissions();
        if (!error && (perms & fs::perms::others_exec) == fs::perms::none) return above;
        if (above == above.root_path()) return std::nullopt;
    }
}

// Open to every user with the sticky bit, as /tmp is: a run as another user writes its report beside
// root's, and no user removes another's. A private folder above it (a build tree under /root) would keep
// that user out however open the folder itself is.
class SanitizerReportsOpenToEveryUser : public ::testing::Environment {
  public:
    void SetUp() override {
        for (const auto& dir : sanitizer_report_dirs()) {
            std::error_code error;
            fs::create_directories(dir, error);
            if (!error) fs::permissions(dir, fs::perms::all | fs::perms::sticky_bit, error);
            if (error) ADD_FAILURE() << "the sanitizer reports' directory " << dir << ": " << error.message();
            if (const auto closed = private_folder_above(dir)) {
                ADD_FAILURE() << "the sanitizer reports' directory " << dir << " lies in the private folder "
                              << *closed << ", where other users' reports cannot reach it";
            }
        }
    }
};

[[maybe_unused]] const auto* const registered =
    ::testing::AddGlobalTestEnvironment(new SanitizerReportsOpenToEveryUser);

}  // namespace
}  // namespace kora_installer::e2e
