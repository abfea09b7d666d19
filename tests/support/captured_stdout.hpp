// Collects everything the program prints while the object lives.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "kora_installer/utils/infrastructure/console.hpp"

namespace kora_installer::testing {

class CapturedStdout final : public utils::infrastructure::OutputSink {
  public:
    CapturedStdout() { utils::infrastructure::install_stdout_sink(this); }
    ~CapturedStdout() override { utils::infrastructure::install_stdout_sink(nullptr); }
    CapturedStdout(const CapturedStdout&) = delete;
    CapturedStdout& operator=(const CapturedStdout&) = delete;
    void write(std::string_view text) override {
        std::lock_guard lock(mutex_);
        text_ += text;
    }
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }

  private:
    std::mutex mutex_;
    std::string text_;
};

}  // namespace kora_installer::testing
