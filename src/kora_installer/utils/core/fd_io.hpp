// Whole reads and writes on file descriptors, retried across EINTR and short transfers: the one place the
// program loops over read(2) and write(2).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kora_installer::utils::core {

// Writes all of the text; returns 0 or the errno of the failure.
int write_all(int fd, std::string_view text);

struct FileText {
    std::optional<std::string> text;  // absent when the file could not be read
    int error = 0;                    // the errno of the failure
};

// The whole content of a file, read as bytes.
FileText read_whole_file(const std::string& path);

}  // namespace kora_installer::utils::core
