// Operating-system errors in the one text form the console lines use: "[Errno 2] No such file or
// directory: '/path'".
#pragma once

#include <string>

namespace kora_installer::utils::core {

std::string os_error_text(int error_number);
std::string os_error_text(int error_number, const std::string& path);

}  // namespace kora_installer::utils::core
