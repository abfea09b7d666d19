// Writing a whole file so that a reader sees either the old file or the complete new one, never a
// half-written one: the text goes to a temporary file beside the target, is flushed to disk and then
// renamed over the target. When the path is a symbolic link (or a chain of them), the target is the file
// the link leads to: it is replaced in its own directory and the link stays as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kora_installer::utils::core {

// Creates or replaces `path` with `content`. Returns nullopt on success, otherwise the failure in the
// form of os_error_text with the target path; the temporary file is then gone and the target untouched.
// The new file gets `mode` when given, else the permissions a plain create would give it (0666 less the
// umask).
std::optional<std::string> write_file_atomically(const std::string& path, std::string_view content,
                                                 std::optional<unsigned> mode = std::nullopt);

}  // namespace kora_installer::utils::core
