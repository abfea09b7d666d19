/*
 * Creates a uniquely named directory and deletes its whole tree either on request, with errors
 * reported, or in the destructor, with errors dropped.
 */
#include "kora_installer/utils/core/temporary_directory.hpp"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "kora_installer/utils/core/os_error.hpp"

namespace kora_installer::utils::core {

namespace fs = std::filesystem;

TemporaryDirectory::TemporaryDirectory(std::string_view prefix) {
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    if (error) throw TemporaryDirectoryError(error.message());
    // mkdtemp replaces the six X characters in this buffer, so after success the pattern itself is
    // the path.
    std::string pattern = fs::absolute(base / (std::string(prefix) + "XXXXXX"), error).string();
    if (error) throw TemporaryDirectoryError(error.message());
    if (::mkdtemp(pattern.data()) == nullptr) throw TemporaryDirectoryError(os_error_text(errno, pattern));
    path_ = std::move(pattern);
}

TemporaryDirectory::~TemporaryDirectory() {
    if (removed_) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void TemporaryDirectory::remove() {
    if (removed_) return;
    std::error_code error;
    fs::remove_all(path_, error);
    if (error) throw TemporaryDirectoryError(os_error_text(error.value(), path_));
    // Set only after success, so that after a failed removal the destructor tries once more.
    removed_ = true;
}

}  // namespace kora_installer::utils::core
