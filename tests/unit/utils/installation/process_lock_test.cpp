#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "kora_installer/utils/core/exit_request.hpp"
#include "kora_installer/utils/installation/process_utils.hpp"
#include "support/captured_stdout.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace kora_installer::utils::installation {
namespace {

using testing::read_file;

// The product locks only a root-owned file, and the file a run creates is owned by whoever runs it.
class ProcessLock : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the lock is only taken on a file owned by root: run as root";
    }
};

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

TEST_F(ProcessLock, HeldLockWritesPidAndReleaseRemovesTheFile) {
    testing::TempDir dir;
    const std::string path = (dir.path() / "upgrade_vt.lock").string();
    std::ofstream(path) << "stale content from a killed run";
    LockHandle lock = acquire_lock(path);
    EXPECT_EQ(read_file(path), std::to_string(::getpid()));
    release_lock(path, lock);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ProcessLock, BusyLockEndsTheRunAndLeavesTheOtherRunsFileAlone) {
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
TEST_F(ProcessLock, LockOnAFileRemovedByTheHoldersReleaseDoesNotCount) {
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

// A run that fails between creating the file and locking it takes its file away again; a file that was
// there before it is someone else's and stays.
TEST_F(ProcessLock, FailureAfterTheOpenRemovesOnlyAFileThisRunCreated) {
    for (const bool existed : {false, true}) {
        testing::TempDir dir;
        const std::string path = (dir.path() / "upgrade_vt.lock").string();
        if (existed) std::ofstream(path) << "left by a killed run";
        set_before_lock_hook_for_tests([] { throw std::runtime_error("failure after the open"); });
        EXPECT_THROW(acquire_lock(path), std::runtime_error) << existed;
        set_before_lock_hook_for_tests(nullptr);
        EXPECT_EQ(std::filesystem::exists(path), existed) << existed;
    }
}

// A run as another user than root creates the file as that user: it takes the lock on it and removes it
// at the end, so a root run after it is not refused.
TEST_F(ProcessLock, RunAsAnotherUserLocksItsOwnFileAndLeavesNothing) {
    testing::TempDir dir;
    std::filesystem::permissions(dir.path(),
                                 std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    const std::string path = (dir.path() / "upgrade_vt.lock").string();
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(10);
        testing::CapturedStdout out;
        try {
            LockHandle lock = acquire_lock(path);
            struct stat held {};
            if (::stat(path.c_str(), &held) != 0 || held.st_uid != 65534) ::_exit(11);
            release_lock(path, lock);
        } catch (const core::ExitRequest&) {
            ::_exit(12);
        }
        ::_exit(out.text().empty() ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    EXPECT_FALSE(std::filesystem::exists(path));
    LockHandle lock = acquire_lock(path);
    release_lock(path, lock);
}

// The status of an acquire_lock that must end the run, and what it printed.
std::pair<int, std::string> refused_run(const std::string& path) {
    testing::CapturedStdout out;
    try {
        LockHandle lock = acquire_lock(path);
        release_lock(path, lock);
    } catch (const core::ExitRequest& request) {
        return {request.status, out.text()};
    }
    return {0, out.text()};
}

// Anyone may put something at the lock path before a root run starts. None of it is written to, the
// run does not wait on it, and the user is told what is there.
TEST_F(ProcessLock, AnythingButARootOwnedFileWithOneLinkIsRefusedUnwritten) {
    testing::TempDir dir;
    const auto victim = dir.path() / "victim";
    const std::string path = (dir.path() / "upgrade_vt.lock").string();
    int fifo_reader = -1;
    struct Case {
        const char* what;
        std::function<void()> place;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"FIFO without a reader", [&] { ::mkfifo(path.c_str(), 0666); }, "it is a FIFO, not a regular file"},
        {"FIFO with a reader",
         [&] {
             ::mkfifo(path.c_str(), 0666);
             fifo_reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
         },
         "it is a FIFO, not a regular file"},
        {"hard link", [&] { std::filesystem::create_hard_link(victim, path); }, "it has 2 hard links"},
        {"symbolic link", [&] { std::filesystem::create_symlink(victim, path); }, "it is a symbolic link"},
        {"directory", [&] { std::filesystem::create_directory(path); }, "it is not a regular file"},
    };
    // Should the open ever wait on a FIFO again, the test ends here instead of hanging.
    ::alarm(20);
    for (const Case& c : cases) {
        std::ofstream(victim) << "keep me";
        c.place();
        const auto [status, printed] = refused_run(path);
        EXPECT_EQ(status, 1) << c.what;
        EXPECT_EQ(printed, "ERROR: Refusing the lock file '" + path + "': " + c.reason +
                               ". Remove it and run again.\n")
            << c.what;
        EXPECT_EQ(read_file(victim), "keep me") << c.what;
        if (fifo_reader >= 0) {
            char byte;
            EXPECT_EQ(::read(fifo_reader, &byte, 1), 0) << "nothing was written into the FIFO";
            ::close(fifo_reader);
            fifo_reader = -1;
        }
        std::filesystem::remove_all(path);
    }
    ::alarm(0);
}

// Another user's plain file that nobody holds is what a run of theirs that was killed leaves behind; root
// replaces it with its own. While a process holds it locked it is another run's, and stays as it is.
TEST_F(ProcessLock, AnotherUsersFileIsTakenOverByRootUnlessItIsHeld) {
    testing::TempDir dir;
    const std::string path = (dir.path() / "upgrade_vt.lock").string();
    const auto place_theirs = [&] {
        std::ofstream(path) << "theirs";
        ASSERT_EQ(::chown(path.c_str(), 1000, 1000), 0);
    };

    place_theirs();
    LockHandle lock = acquire_lock(path);
    struct stat held {};
    ASSERT_EQ(::stat(path.c_str(), &held), 0);
    EXPECT_EQ(held.st_uid, 0u);
    EXPECT_EQ(read_file(path), std::to_string(::getpid()));
    release_lock(path, lock);
    EXPECT_FALSE(std::filesystem::exists(path));

    place_theirs();
    const int holder = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    const auto [status, printed] = refused_run(path);
    ::close(holder);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(printed, "ERROR: Unable to acquire lock '" + path + "' Another instance is running.\n");
    ASSERT_EQ(::stat(path.c_str(), &held), 0);
    EXPECT_EQ(held.st_uid, 1000u);
    EXPECT_EQ(read_file(path), "theirs");
}

TEST_F(ProcessLock, MissingDirectoryIsAFailureToLock) {
    testing::TempDir dir;
    const auto [status, printed] = refused_run((dir.path() / "missing" / "x.lock").string());
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(printed.starts_with("ERROR: Unable to acquire lock '")) << printed;
}

TEST_F(ProcessLock, ReleaseOfARemovedFileReportsAndReturns) {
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
