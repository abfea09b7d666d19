// Operating-system errors in the one text form the console lines use: "[Errno 2] No such file or
// directory: '/path'".
#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

namespace kora_installer::utils::core {

std::string os_error_text(int error_number);
std::string os_error_text(int error_number, const std::string& path);

// A failed system call, caught as any std::system_error, whose what() is os_error_text's: a
// std::system_error built with that text as its message would add the cause a second time.
class OsError : public std::system_error {
  public:
    explicit OsError(int error_number);
    OsError(int error_number, const std::string& path);
    const char* what() const noexcept override { return text_.what(); }

  private:
    std::runtime_error text_;  // copied without allocating, as an exception must be
};

}  // namespace kora_installer::utils::core
