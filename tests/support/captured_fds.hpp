// Redirects the process's standard output and standard error (the file descriptors themselves, so that
// every writer is caught) into temporary files while the object lives.
#pragma once

#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "support/temp_dir.hpp"

namespace kora_installer::testing {

class CapturedFds {
  public:
    CapturedFds() : saved_out_(redirect(STDOUT_FILENO, "out")), saved_err_(redirect(STDERR_FILENO, "err")) {}
    ~CapturedFds() { restore(); }
    CapturedFds(const CapturedFds&) = delete;
    CapturedFds& operator=(const CapturedFds&) = delete;

    // Puts the streams back; the captured texts stay readable.
    void restore() {
        if (saved_out_ < 0) return;
        ::fflush(stdout);
        ::fflush(stderr);
        ::dup2(saved_out_, STDOUT_FILENO);
        ::dup2(saved_err_, STDERR_FILENO);
        ::close(saved_out_);
        ::close(saved_err_);
        saved_out_ = saved_err_ = -1;
    }
    std::string out() const { return read("out"); }
    std::string err() const { return read("err"); }

  private:
    int redirect(int fd, const char* name) {
        ::fflush(nullptr);
        const int saved = ::dup(fd);
        FILE* file = ::fopen((dir_.path() / name).c_str(), "w");
        if (saved < 0 || file == nullptr) throw std::runtime_error("cannot redirect a standard stream");
        ::dup2(::fileno(file), fd);
        ::fclose(file);
        return saved;
    }
    std::string read(const char* name) const {
        std::ifstream in(dir_.path() / name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    TempDir dir_;
    int saved_out_;
    int saved_err_;
};

}  // namespace kora_installer::testing
