#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "kora_installer/utils/core/exit_request.hpp"
#include "kora_installer/utils/core/os_error.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/installation/process_utils.hpp"

namespace kora_installer::utils::installation {
namespace {

// A path replaced this often while one run tries to lock it is a busy lock all the same.
constexpr int kLockAttempts = 10;

struct LockFailure {
    int error_number;
};

// Something at the lock path that this run must not open or write.
struct UnsafeLockFile {
    std::string reason;
};

std::function<void()>& before_lock_hook() {
    static std::function<void()> hook;
    return hook;
}

void write_pid(int fd) {
    const std::string pid = std::to_string(::getpid());
    if (::ftruncate(fd, 0) != 0) throw LockFailure{errno};
    if (::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) throw LockFailure{errno};
    if (::fsync(fd) != 0) throw LockFailure{errno};
}

// The lock file lies in a directory that every local user can write to, so anything but the file a run
// of ours creates was put there by someone else: a FIFO would hold the open, and this run, forever; a
// hard link would have the file it names overwritten with the process id; a file of another owner is
// theirs to change under us. Empty when the file is one to lock. A file without links was removed by a
// holder's release meanwhile, which path_still_names settles.
std::string unsafe_reason(const struct stat& file) {
    if (S_ISLNK(file.st_mode)) return "it is a symbolic link";
    if (S_ISFIFO(file.st_mode)) return "it is a FIFO, not a regular file";
    if (!S_ISREG(file.st_mode)) return "it is not a regular file";
    if (file.st_nlink > 1) return "it has " + std::to_string(file.st_nlink) + " hard links";
    if (file.st_uid != 0) return "it is owned by uid " + std::to_string(file.st_uid) + ", not by root";
    return {};
}

void refuse_if_unsafe(const struct stat& file) {
    if (std::string reason = unsafe_reason(file); !reason.empty()) throw UnsafeLockFile{std::move(reason)};
}

// A holder removes the file before it gives the lock up. A file opened just before that removal can
// then be locked, but it is no longer the file at the path: the next run creates a new one and locks
// that, and both would run. Only a lock on the file that the path still names counts.
bool path_still_names(const std::string& path, const struct stat& opened) {
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0) {
        if (errno == ENOENT) return false;
        throw LockFailure{errno};
    }
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Tries once; the descriptor of a lock on the current file, -1 when the file was replaced meanwhile.
int try_lock_current_file(const std::string& path) {
    // O_NONBLOCK: the open of a FIFO without a reader fails at once instead of waiting for one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        const int error = errno;
        // A FIFO without a reader and a symbolic link fail the open; the user learns what is there.
        struct stat found {};
        if (::lstat(path.c_str(), &found) == 0) refuse_if_unsafe(found);
        throw LockFailure{error};
    }
    try {
        struct stat opened {};
        if (::fstat(fd, &opened) != 0) throw LockFailure{errno};
        refuse_if_unsafe(opened);
        if (before_lock_hook()) before_lock_hook()();
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) throw LockFailure{errno};
        if (path_still_names(path, opened)) return fd;
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return -1;
}

int lock_current_file(const std::string& path) {
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        if (const int fd = try_lock_current_file(path); fd >= 0) return fd;
    }
    throw LockFailure{EWOULDBLOCK};
}

}  // namespace

LockHandle acquire_lock(const std::string& lockfile_path) {
    int fd = -1;
    try {
        fd = lock_current_file(lockfile_path);
        write_pid(fd);
        return LockHandle{fd};
    } catch (const LockFailure&) {
        if (fd >= 0) ::close(fd);
        infrastructure::print("ERROR: Unable to acquire lock '" + lockfile_path +
                              "' Another instance is running.");
        core::request_exit(1);
    } catch (const UnsafeLockFile& unsafe) {
        infrastructure::print("ERROR: Refusing the lock file '" + lockfile_path + "': " + unsafe.reason +
                              ". Remove it and run again.");
        core::request_exit(1);
    }
}

void release_lock(const std::string& lockfile_path, LockHandle& lockfile) {
    // The file goes first, while the lock is still held: a run starting meanwhile then creates a new file
    // instead of locking one that is about to disappear.
    std::string failure;
    if (::unlink(lockfile_path.c_str()) != 0) {
        failure = core::os_error_text(errno, lockfile_path);
    } else if (::flock(lockfile.fd, LOCK_UN) != 0) {
        failure = core::os_error_text(errno);
    }
    if (lockfile.fd >= 0 && ::close(lockfile.fd) != 0 && failure.empty())
        failure = core::os_error_text(errno);
    lockfile.fd = -1;
    if (!failure.empty()) infrastructure::print("ERROR: Failed to release lock: " + failure);
}

void set_before_lock_hook_for_tests(std::function<void()> hook) {
    before_lock_hook() = std::move(hook);
}

}  // namespace kora_installer::utils::installation
