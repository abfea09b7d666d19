// Lexical path forms, as the options and reports show them: nothing here looks at the file system except
// for the current directory, and symbolic links are never resolved.
#pragma once

#include <string>
#include <string_view>

namespace kora_installer::utils::core {

// "." and empty components and repeated or trailing separators dropped, ".." taken back against the
// component before it (never above the root); exactly two leading separators are kept, as POSIX leaves
// their meaning open. An empty path reads ".".
std::string normalize_path(std::string_view path);

// A relative path joined to the current directory, then normalised. When the current directory cannot
// be read the path is only normalised.
std::string absolute_path(std::string_view path);

}  // namespace kora_installer::utils::core
