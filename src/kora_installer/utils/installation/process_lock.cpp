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

// The lock file lies in a directory that every local user can write to, so anything but a plain file was
// put there by someone else: a FIFO would hold the open, and this run, forever; a hard link would have the
// file it names overwritten with the process id. Empty when the shape is that of a lock file.
std::string shape_reason(const struct stat& file) {
    if (S_ISLNK(file.st_mode)) return "it is a symbolic link";
    if (S_ISFIFO(file.st_mode)) return "it is a FIFO, not a regular file";
    if (!S_ISREG(file.st_mode)) return "it is not a regular file";
    if (file.st_nlink > 1) return "it has " + std::to_string(file.st_nlink) + " hard links";
    return {};
}

// A file of another owner is theirs to change under us. The file a run creates is owned by the user it
// runs as, so a file of this run's own user is one to lock: a run as root, or as any other user, takes
// the file it made itself. Root's answer to another user's file is take_over_foreign_file. A file without
// links was removed by a holder's release meanwhile, which path_still_names settles.
std::string owner_reason(const struct stat& file) {
    const uid_t own = ::geteuid();
    if (file.st_uid == own) return {};
    return "it is owned by uid " + std::to_string(file.st_uid) + ", not by " +
           (own == 0 ? std::string("root") : "uid " + std::to_string(own));
}

void refuse(std::string reason) {
    if (!reason.empty()) throw UnsafeLockFile{std::move(reason)};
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

// An open lock file, and whether this run created it.
struct OpenedLockFile {
    int fd = -1;
    bool created = false;
};

// Opens the file at the path, creating it when it is missing. O_NONBLOCK: the open of a FIFO without a
// reader fails at once instead of waiting for one. A symbolic link and a FIFO without a reader fail the
// open; the user learns what is there. A file that an open of this run created is known to be this run's.
OpenedLockFile open_lock_file(const std::string& path) {
    constexpr int kFlags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        if (const int fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644); fd >= 0) return {fd, true};
        int error = errno;
        if (error == EEXIST) {
            if (const int fd = ::open(path.c_str(), kFlags); fd >= 0) return {fd, false};
            error = errno;
            // Removed between the two opens by a holder's release: the next attempt creates it.
            if (error == ENOENT) continue;
        }
        struct stat found {};
        if (::lstat(path.c_str(), &found) == 0) refuse(shape_reason(found));
        throw LockFailure{error};
    }
    throw LockFailure{EWOULDBLOCK};
}

// Closes a lock file that this run will not hold. One that this run created goes again, unless another
// run has locked it meanwhile: a file that no run holds would stand in the way of every later run that
// does not own it.
void give_up(const std::string& path, const OpenedLockFile& file) {
    struct stat opened {};
    struct stat named {};
    if (file.created && ::flock(file.fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(file.fd, &opened) == 0 &&
        ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
        ::unlink(path.c_str());
    ::close(file.fd);
}

// A plain file of another user, as root. Its lock vanished with the run that held it, so a file that
// nobody holds was left by a run that was killed or crashed (an orderly run removes its file), and it must
// not stop this run: it goes, and the next attempt creates this run's own file with O_EXCL, which
// settles a race with any other run doing the same. The file is removed only while this run holds its
// lock and the path still names it, so no file that a run holds is ever removed; a file that some
// process holds locked means another run.
void take_over_foreign_file(const std::string& path, int fd, const struct stat& opened) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) throw LockFailure{errno};
    if (path_still_names(path, opened) && ::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw LockFailure{errno};
}

// Tries once; the descriptor of a lock on the current file, -1 when the file was replaced meanwhile.
int try_lock_current_file(const std::string& path) {
    const OpenedLockFile file = open_lock_file(path);
    try {
        struct stat opened {};
        if (::fstat(file.fd, &opened) != 0) throw LockFailure{errno};
        refuse(shape_reason(opened));
        if (const std::string reason = owner_reason(opened); !reason.empty()) {
            if (::geteuid() != 0) refuse(reason);
            take_over_foreign_file(path, file.fd, opened);
            ::close(file.fd);
            return -1;
        }
        if (before_lock_hook()) before_lock_hook()();
        if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0) throw LockFailure{errno};
        if (path_still_names(path, opened)) return file.fd;
    } catch (...) {
        give_up(path, file);
        throw;
    }
    ::close(file.fd);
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
        // The lock is held, so the file is this run's to remove, as its release would.
        if (fd >= 0) {
            ::unlink(lockfile_path.c_str());
            ::close(fd);
        }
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
