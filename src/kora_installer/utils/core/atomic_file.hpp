// Writing a whole file so that a reader sees either the old file or the complete new one, never a
// half-written one: the text goes to a temporary file beside the target, is flushed to disk and then
// renamed over the target. When the path is a symbolic link (or a chain of them), the target is the file
// the link leads to: it is replaced in its own directory and the link stays as it was. Also the edits of
// a file that others own and set up (a host's configuration): a rewrite and an append that keep its
// owner, group and mode.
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

// Gives the existing file at `path` the new `content` and keeps its owner, group and mode: the temporary
// file gets them before it is renamed over the file. Where the path cannot be renamed over (a file
// bind-mounted on its path gives EBUSY, one whose directory is another file system EXDEV), or no
// temporary file can be made beside it (its directory is read-only, EROFS, or not writable, EACCES), the
// file itself is rewritten from its start, which a reader may see half done. Returns nullopt or the
// failure as write_file_atomically does.
std::optional<std::string> rewrite_existing_file(const std::string& path, std::string_view content);

// Appends `text` to the existing file at `path` in place, as a shell's ">>" does: the file stays the same
// file, with its owner, group and mode. Returns nullopt or the failure as write_file_atomically does.
std::optional<std::string> append_to_file(const std::string& path, std::string_view text);

}  // namespace kora_installer::utils::core
