/*
 * Checks the life of a temporary directory: created with private access under TMPDIR, removed when
 * its owner goes out of scope or on request, and an exception when the base does not exist. The
 * fixture points TMPDIR at a directory of its own.
 */
#include "kora_installer/utils/core/temporary_directory.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "kora_installer/utils/core/exit_request.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kora_installer::utils::core {
namespace {

namespace fs = std::filesystem;

class TemporaryDirectoryTest : public ::testing::Test {
  protected:
    // Must be declared before tmpdir_, whose initializer reads this path; destruction runs in the
    // reverse order.
    kora_installer::testing::TempDir base_;
    kora_installer::testing::ScopedEnv tmpdir_{"TMPDIR", base_.path().string()};
};

TEST_F(TemporaryDirectoryTest, PrivateDirectoryUnderTmpdirWithThePrefix) {
    TemporaryDirectory dir("vt_fw_extract_");
    const fs::path path(dir.path());
    EXPECT_EQ(path.parent_path(), base_.path());
    EXPECT_TRUE(path.filename().string().starts_with("vt_fw_extract_"));
    struct stat info {};
    ASSERT_EQ(::stat(dir.path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(TemporaryDirectoryTest, RemovedWithItsContentOnEveryWayOut) {
    // Declared outside the try block so the path can still be checked after unwinding has
    // destroyed the directory object.
    std::string path;
    try {
        TemporaryDirectory dir("t_");
        path = dir.path();
        fs::create_directory(path + "/sub");
        std::ofstream(path + "/sub/file") << "x";
        request_exit(3);
    } catch (const ExitRequest& request) {
        EXPECT_EQ(request.status, 3);
    }
    EXPECT_FALSE(fs::exists(path));

    TemporaryDirectory dir("t_");
    // The path stays readable after removal, and a second remove() is harmless, as is the
    // destructor that follows.
    dir.remove();
    EXPECT_FALSE(fs::exists(dir.path()));
    EXPECT_NO_THROW(dir.remove());
}

TEST_F(TemporaryDirectoryTest, MissingBaseIsAnError) {
    kora_installer::testing::ScopedEnv missing("TMPDIR", (base_.path() / "missing").string());
    EXPECT_THROW(TemporaryDirectory("t_"), TemporaryDirectoryError);
}

}  // namespace
}  // namespace kora_installer::utils::core
