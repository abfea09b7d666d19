#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kora_installer/utils/core/exit_request.hpp"
#include "kora_installer/utils/installation/process_utils.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace kora_installer::utils::installation {
namespace {

using testing::read_file;

// Holds the lock from a child process, as another run would; returns its pid.
pid_t hold_lock_in_child(const std::string& path, int ready_pipe) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
        ::flock(fd, LOCK_EX);
        ::ftruncate(fd, 0);
        ::write(fd, "812", 3);
        ::write(ready_pipe, "x", 1);
        ::pause();
        ::_exit(0);
    }
    char byte;
    (void)::read(ready_pipe - 1, &byte, 1);
    return child;
}

TEST(ProcessLock, HeldLockWritesPidAndReleaseRemovesTheFile) {
    testing::TempDir dir;
    const std::string path = (dir.path() / "upgrade_vt.lock").string();
    std::ofstream(path) << "stale content from a killed run";
    LockHandle lock = acquire_lock(path);
    EXPECT_EQ(read_file(path), std::to_string(::getpid()));
    release_lock(path, lock);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ProcessLock, BusyLockEndsTheRunAndLeavesTheOtherRunsFileAlone) {
    testing::TempDir dir;
    const std::string path = (dir.path() / "upgrade_vt.lock").string();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(fds[1], fds[0] + 1);
    const pid_t holder = hold_lock_in_child(path, fds[1]);
    try {
        acquire_lock(path);
        ADD_FAILURE() << "lock taken twice";
    } catch (const core::ExitRequest& request) {
        EXPECT_EQ(request.status, 1);
    }
    EXPECT_EQ(read_file(path), "812");
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(fds[0]);
    ::close(fds[1]);
    // The dead holder's lock vanished with it; its file does not block the next run.
    LockHandle lock = acquire_lock(path);
    EXPECT_EQ(read_file(path), std::to_string(::getpid()));
    release_lock(path, lock);
}

// Between this run's open and its lock, the holder releases (it removes the file, then unlocks it) and a
// third run creates a new file and locks that. The lock on the removed file must not count.
TEST(ProcessLock, LockOnAFileRemovedByTheHoldersReleaseDoesNotCount) {
    testing::TempDir dir;
    const std::string path = (dir.path() / "upgrade_vt.lock").string();
    int holder = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    int third_run = -1;
    set_before_lock_hook_for_tests([&] {
        if (third_run >= 0) return;
        ::unlink(path.c_str());
        ::flock(holder, LOCK_UN);
        ::close(holder);
        third_run = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
        ::flock(third_run, LOCK_EX);
        ::write(third_run, "812", 3);
    });
    EXPECT_THROW(acquire_lock(path), core::ExitRequest);
    set_before_lock_hook_for_tests(nullptr);
    EXPECT_EQ(read_file(path), "812");
    ::close(third_run);
}

TEST(ProcessLock, SymlinkAndMissingDirectoryAreRefused) {
    testing::TempDir dir;
    const auto target = dir.path() / "victim";
    std::ofstream(target) << "keep me";
    const auto link = dir.path() / "upgrade_vt.lock";
    std::filesystem::create_symlink(target, link);
    EXPECT_THROW(acquire_lock(link.string()), core::ExitRequest);
    EXPECT_EQ(read_file(target), "keep me");
    EXPECT_THROW(acquire_lock((dir.path() / "missing" / "x.lock").string()), core::ExitRequest);
}

TEST(ProcessLock, ReleaseOfARemovedFileReportsAndReturns) {
    testing::TempDir dir;
    const std::string path = (dir.path() / "upgrade_vt.lock").string();
    LockHandle lock = acquire_lock(path);
    std::filesystem::remove(path);
    EXPECT_NO_THROW(release_lock(path, lock));
    EXPECT_EQ(lock.fd, -1);
}

TEST(ProcessUtils, PldmImageNames) {
    EXPECT_TRUE(is_pldm_image("/x/fw.PLDM"));
    EXPECT_TRUE(is_pldm_image("nic_pldm_v2.bin"));
    EXPECT_FALSE(is_pldm_image("/pldm/vt-bundle.vtb"));
    EXPECT_FALSE(is_pldm_image("a/b/"));
}

}  // namespace
}  // namespace kora_installer::utils::installation
