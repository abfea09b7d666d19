#include "kora_installer/utils/core/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace kora_installer::utils::core {
namespace {

namespace fs = std::filesystem;

using testing::read_file;

std::size_t entries_in(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(AtomicFile, ReplacesTheTargetAndLeavesNoTemporaryFile) {
    testing::TempDir dir;
    const fs::path target = dir.path() / "doc.yaml";
    std::ofstream(target) << "old content that is longer than the new one\n";
    EXPECT_EQ(write_file_atomically(target.string(), std::string("new\n\0x", 6)), std::nullopt);
    EXPECT_EQ(read_file(target), std::string("new\n\0x", 6));
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(AtomicFile, NewFileGetsThePermissionsOfAPlainCreate) {
    testing::TempDir dir;
    const fs::path target = dir.path() / "doc.yaml";
    const mode_t old_mask = ::umask(022);
    const auto error = write_file_atomically(target.string(), "x");
    ::umask(old_mask);
    ASSERT_EQ(error, std::nullopt);
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0644));
}

TEST(AtomicFile, FailuresNameTheTargetAndCleanUp) {
    testing::TempDir dir;
    const fs::path missing = dir.path() / "missing" / "doc.yaml";
    EXPECT_EQ(write_file_atomically(missing.string(), "x"),
              "[Errno 2] No such file or directory: '" + missing.string() + "'");

    // The rename fails after the temporary file was written: it must not stay behind.
    const fs::path occupied = dir.path() / "doc.yaml";
    fs::create_directory(occupied);
    const auto error = write_file_atomically(occupied.string(), "x");
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->starts_with("[Errno 21] Is a directory")) << *error;
    EXPECT_EQ(entries_in(dir.path()), 1u);
    EXPECT_TRUE(fs::is_directory(occupied));
}

}  // namespace
}  // namespace kora_installer::utils::core
