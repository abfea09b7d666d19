/*
 * Formats an errno value with the system's message for it, optionally followed by the path as
 * given between quotes. The exception constructors keep the code in the base class and the
 * finished text in text_.
 */
#include "kora_installer/utils/core/os_error.hpp"

#include <cstring>

namespace kora_installer::utils::core {

std::string os_error_text(int error_number) {
    return "[Errno " + std::to_string(error_number) + "] " + std::strerror(error_number);
}

std::string os_error_text(int error_number, const std::string& path) {
    return os_error_text(error_number) + ": '" + path + "'";
}

OsError::OsError(int error_number)
    : std::system_error(error_number, std::generic_category()), text_(os_error_text(error_number)) {}

OsError::OsError(int error_number, const std::string& path)
    : std::system_error(error_number, std::generic_category()), text_(os_error_text(error_number, path)) {}

}  // namespace kora_installer::utils::core
