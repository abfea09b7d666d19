#include "kora_installer/utils/core/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "kora_installer/utils/core/fd_io.hpp"
#include "kora_installer/utils/core/os_error.hpp"

namespace kora_installer::utils::core {
namespace {

// Symbolic links followed before ELOOP, as the kernel counts them.
constexpr int kMaxSymlinkHops = 40;

// The file that a write through `path` would change. A configuration-managed file is often a symbolic
// link; renaming the new file over the link itself would turn the link into a regular file and leave the
// real file unchanged. The chain is followed once, here, and the result is used for both the temporary
// file and the rename. A dangling link names the file to create. Absent, with `error` set, on failure.
std::optional<std::string> final_target(const std::string& path, int& error) {
    std::filesystem::path current = path;
    for (int hop = 0; hop <= kMaxSymlinkHops; ++hop) {
        struct stat entry {};
        if (::lstat(current.c_str(), &entry) != 0) {
            if (errno == ENOENT) return current.string();
            error = errno;
            return std::nullopt;
        }
        if (!S_ISLNK(entry.st_mode)) return current.string();
        std::error_code read_error;
        const std::filesystem::path link_text = std::filesystem::read_symlink(current, read_error);
        if (read_error) {
            error = read_error.value();
            return std::nullopt;
        }
        // A relative link text counts from the link's own directory; an absolute one replaces the path.
        current = current.parent_path() / link_text;
    }
    error = ELOOP;
    return std::nullopt;
}

// A name beside the target that no other writer in this or another process uses at the same time;
// O_EXCL settles any clash with a leftover file.
std::string temporary_name(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    return path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
}

int create_temporary(const std::string& path, std::string& temp_path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_path = temporary_name(path);
        const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// The owner and group a replacement is given, those of the file it replaces.
struct FileOwner {
    uid_t uid;
    gid_t gid;
};

// Writes, flushes and closes; returns 0 or the errno of the first failure. The descriptor is closed
// in every case. The owner goes before the mode, since a change of owner may clear set-id bits.
int fill_and_close(int fd, std::string_view content, std::optional<unsigned> mode,
                   std::optional<FileOwner> owner) {
    int error = write_all(fd, content);
    if (error == 0 && owner && ::fchown(fd, owner->uid, owner->gid) != 0) error = errno;
    if (error == 0 && mode && ::fchmod(fd, *mode) != 0) error = errno;
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
}

// 0 or the errno of the failure; the temporary file is gone on failure and the target untouched.
// `temporary_made`, when given, tells whether the temporary file could be created at all.
int replace_through_temporary(const std::string& target, std::string_view content,
                              std::optional<unsigned> mode, std::optional<FileOwner> owner,
                              bool* temporary_made = nullptr) {
    std::string temp_path;
    const int fd = create_temporary(target, temp_path);
    if (temporary_made != nullptr) *temporary_made = fd >= 0;
    if (fd < 0) return errno;
    int error = fill_and_close(fd, content, mode, owner);
    if (error == 0 && ::rename(temp_path.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(temp_path.c_str());
    return error;
}

// The same file given the new content: written over from its start, then cut to the new length.
int rewrite_in_place(const std::string& target, std::string_view content) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    int error = write_all(fd, content);
    if (error == 0 && ::ftruncate(fd, static_cast<off_t>(content.size())) != 0) error = errno;
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
}

}  // namespace

std::optional<std::string> write_file_atomically(const std::string& path, std::string_view content,
                                                 std::optional<unsigned> mode) {
    int error = 0;
    const auto target = final_target(path, error);
    if (!target) return os_error_text(error, path);
    error = replace_through_temporary(*target, content, mode, std::nullopt);
    if (error == 0) return std::nullopt;
    return os_error_text(error, path);
}

std::optional<std::string> rewrite_existing_file(const std::string& path, std::string_view content) {
    int error = 0;
    const auto target = final_target(path, error);
    if (!target) return os_error_text(error, path);
    struct stat original {};
    if (::stat(target->c_str(), &original) != 0) return os_error_text(errno, path);
    bool temporary_made = false;
    error = replace_through_temporary(*target, content, original.st_mode & 07777,
                                      FileOwner{original.st_uid, original.st_gid}, &temporary_made);
    // A file mounted on its path cannot be renamed over (EBUSY), nor can one whose directory lies on
    // another file system (EXDEV); a directory that takes no new file (mounted read-only, or not
    // writable for this user) holds a file that may still be writable itself. Such a file can only be
    // changed in place.
    const bool no_temporary = !temporary_made && (error == EROFS || error == EACCES);
    if (error == EBUSY || error == EXDEV || no_temporary) error = rewrite_in_place(*target, content);
    if (error == 0) return std::nullopt;
    return os_error_text(error, path);
}

std::optional<std::string> append_to_file(const std::string& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return os_error_text(errno, path);
    int error = write_all(fd, text);
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0) return std::nullopt;
    return os_error_text(error, path);
}

}  // namespace kora_installer::utils::core
