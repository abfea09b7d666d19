// Failures of reading a PLDM firmware package and cutting its NIC image out. Callers turn any of them
// into one console line, so each carries its complete message; the kinds let callers and tests tell a
// malformed package from a file-system failure.
#pragma once

#include <cerrno>
#include <stdexcept>
#include <string>

namespace kora_installer::utils::firmware {

class PldmError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The package is not what it must be: wrong header identifier, no NIC image, an image outside the
// file, or a NIC version that cannot make a file name.
class PldmValueError : public PldmError {
  public:
    using PldmError::PldmError;
};

// A count, length, type or integer field lies past the end of the data.
class PldmTruncatedError : public PldmError {
  public:
    PldmTruncatedError() : PldmError("truncated: a fixed-width field lies past the end of the data") {}
};

// Opening, mapping, creating or writing a file failed; the message is the system's, as
// core::os_error_text writes it.
class PldmFileError : public PldmError {
  public:
    PldmFileError(int error_number, const std::string& message)
        : PldmError(message), error_number_(error_number) {}
    int error_number() const { return error_number_; }

  private:
    int error_number_;
};

// Nothing exists at the package path the caller gave.
class PldmFileNotFoundError : public PldmFileError {
  public:
    explicit PldmFileNotFoundError(const std::string& pldm_file)
        : PldmFileError(ENOENT, "PLDM file not found: " + pldm_file) {}
};

}  // namespace kora_installer::utils::firmware
