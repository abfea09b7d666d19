/*
 * Loops over read and write until everything is transferred. Failures come back as errno values
 * rather than exceptions, and the descriptor opened for reading is closed on each return path.
 */
#include "kora_installer/utils/core/fd_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kora_installer::utils::core {

int write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A short write leaves the rest in the view: of 10 bytes with 4 written, the next round
        // sends 6.
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

FileText read_whole_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {std::nullopt, errno};
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count == 0) break;
        if (count < 0) {
            if (errno == EINTR) continue;
            // Saved first because close may overwrite errno.
            const int error = errno;
            ::close(fd);
            return {std::nullopt, error};
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return {std::move(text), 0};
}

}  // namespace kora_installer::utils::core
