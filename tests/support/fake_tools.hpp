// Stand-ins for host tools: small shell scripts in a private directory put at the front of PATH for the
// life of the object, with every call recorded in "calls" (one line: tool name and arguments).
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "support/temp_dir.hpp"

namespace kora_installer::testing {

class FakeTools {
  public:
    // With `only_fakes` PATH holds nothing but the fakes, so no real tool can be found; their scripts then
    // use shell built-ins and absolute paths only.
    explicit FakeTools(bool only_fakes = false) {
        std::filesystem::create_directory(bin());
        const char* old = ::getenv("PATH");
        if (old) old_path_ = old;
        const std::string path =
            only_fakes || !old_path_ ? bin().string() : bin().string() + ":" + *old_path_;
        ::setenv("PATH", path.c_str(), 1);
    }
    ~FakeTools() {
        if (old_path_) {
            ::setenv("PATH", old_path_->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
    }
    FakeTools(const FakeTools&) = delete;
    FakeTools& operator=(const FakeTools&) = delete;

    // `body` runs under /bin/sh after the call has been recorded.
    void add(const std::string& name, const std::string& body) const {
        const auto script = bin() / name;
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"" << name << " $*\" >> '"
                              << calls_path().string() << "'\n"
                              << body << "\n";
        ::chmod(script.c_str(), 0755);
    }
    std::string calls() const {
        std::ifstream in(calls_path());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    const std::filesystem::path& dir() const { return dir_.path(); }

  private:
    std::filesystem::path bin() const { return dir_.path() / "bin"; }
    std::filesystem::path calls_path() const { return dir_.path() / "calls"; }
    TempDir dir_;
    std::optional<std::string> old_path_;
};

}  // namespace kora_installer::testing
