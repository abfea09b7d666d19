// Collects everything the program prints while the object lives: text() as the terminal shows it,
// log_text() as the run log keeps it.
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
    void write(std::string_view text) override { write_split(text, text); }
    void write_split(std::string_view terminal_text, std::string_view log_text) override {
        std::lock_guard lock(mutex_);
        text_ += terminal_text;
        log_ += log_text;
    }
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }
    std::string log_text() {
        std::lock_guard lock(mutex_);
        return log_;
    }

  private:
    std::mutex mutex_;
    std::string text_;
    std::string log_;
};

}  // namespace kora_installer::testing
