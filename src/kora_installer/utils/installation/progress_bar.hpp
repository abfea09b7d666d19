// The install run's overall progress bar. It is drawn on the terminal underneath the console tee, so the
// run log never holds its redraws; the lines written through it reach the tee and the bar is drawn again
// below them. Used by one thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace kora_installer::utils::installation {

class TerminalProgressBar {
  public:
    TerminalProgressBar(std::size_t total, std::string description);

    std::size_t count() const { return count_; }
    void advance();
    // A line of its own above the bar, through the console tee.
    void write_line(const std::string& line);
    void refresh();
    // Draws the bar a last time and ends its line.
    void close();

  private:
    std::string render() const;

    std::size_t total_;
    std::string description_;
    std::size_t count_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::optional<std::size_t> drawn_count_;
    bool closed_ = false;
};

}  // namespace kora_installer::utils::installation
