#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "kora_installer/utils/core/exit_request.hpp"
#include "kora_installer/utils/core/os_error.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/installation/process_utils.hpp"

namespace kora_installer::utils::installation {
namespace {

struct LockFailure {
    int error_number;
};

void write_pid(int fd) {
    const std::string pid = std::to_string(::getpid());
    if (::ftruncate(fd, 0) != 0) throw LockFailure{errno};
    if (::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) throw LockFailure{errno};
    if (::fsync(fd) != 0) throw LockFailure{errno};
}

}  // namespace

LockHandle acquire_lock(const std::string& lockfile_path) {
    const int fd = ::open(lockfile_path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    try {
        if (fd < 0) throw LockFailure{errno};
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) throw LockFailure{errno};
        write_pid(fd);
        return LockHandle{fd};
    } catch (const LockFailure&) {
        if (fd >= 0) ::close(fd);
        infrastructure::print("ERROR: Unable to acquire lock '" + lockfile_path +
                              "' Another instance is running.");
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

}  // namespace kora_installer::utils::installation
