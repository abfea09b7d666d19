// A private working directory for tool output: made under the system's temporary directory (TMPDIR
// when set) with access for its owner only, and removed with everything in it on every way out of the
// scope that owns it, also when an exception or an exit request passes.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kora_installer::utils::core {

class TemporaryDirectoryError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class TemporaryDirectory {
  public:
    // A new directory named `prefix` + six unique characters; TemporaryDirectoryError when it cannot be
    // made.
    explicit TemporaryDirectory(std::string_view prefix);
    // Removes the directory unless remove() already did; failures here are ignored, since a destructor
    // that runs while an error unwinds must not throw.
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    // The absolute path of the directory.
    const std::string& path() const { return path_; }

    // Removes the directory and its content now; TemporaryDirectoryError when that fails.
    void remove();

  private:
    std::string path_;
    bool removed_ = false;
};

}  // namespace kora_installer::utils::core
