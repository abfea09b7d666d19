/*
 * Draws a one-line text bar that each redraw overwrites by returning to the start of the line.
 * Advancing only moves the count, which shows at the next refresh; writing a line or closing
 * redraws by itself. The count last drawn is kept so that redirected output gets no repeated bars.
 */
#include "kora_installer/utils/installation/progress_bar.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>

#include "kora_installer/utils/infrastructure/console.hpp"

namespace kora_installer::utils::installation {
namespace {

// Asked at every redraw, so the bar follows a terminal that is resized.
std::size_t terminal_width() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

}  // namespace

TerminalProgressBar::TerminalProgressBar(std::size_t total, std::string description)
    : total_(total), description_(std::move(description)), start_(std::chrono::steady_clock::now()) {
    refresh();
}

void TerminalProgressBar::advance() {
    // The cap at the total keeps `bar - filled` in render from wrapping below zero.
    count_ = std::min(count_ + 1, total_);
}

void TerminalProgressBar::write_line(const std::string& line) {
    infrastructure::write_terminal("\r\x1b[K");
    infrastructure::print(line);
    // Forgetting the drawn count makes the refresh draw even on a pipe, where an unchanged count
    // is skipped.
    drawn_count_.reset();
    refresh();
}

void TerminalProgressBar::refresh() {
    if (closed_) return;
    // Where the output is no terminal (a file, a pipe), a redraw that only moves the clock is left out.
    if (!::isatty(STDOUT_FILENO) && drawn_count_ == count_) return;
    drawn_count_ = count_;
    infrastructure::write_terminal("\r" + render());
}

void TerminalProgressBar::close() {
    if (closed_) return;
    drawn_count_.reset();
    refresh();
    infrastructure::write_terminal("\n");
    // Set last, because refresh does nothing once the bar is closed.
    closed_ = true;
}

std::string TerminalProgressBar::render() const {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_);
    const long long seconds = elapsed.count();
    const std::string counter =
        fmt::format(" {}/{} [{:02}:{:02}]", count_, total_, seconds / 60, seconds % 60);
    const std::size_t percent = total_ == 0 ? 100 : count_ * 100 / total_;
    const std::string head = fmt::format("{}: {:3}%|", description_, percent);
    const std::size_t width = terminal_width();
    // Compared before subtracting, as the sizes are unsigned. With width 80, a 14-character head
    // and a 12-character counter, room is 52, the bar 40, and 2 of 4 fills 20.
    const std::size_t room =
        width > head.size() + counter.size() + 2 ? width - head.size() - counter.size() - 2 : 0;
    const std::size_t bar = std::min<std::size_t>(room, 40);
    const std::size_t filled = total_ == 0 ? bar : bar * count_ / total_;
    return head + std::string(filled, '#') + std::string(bar - filled, ' ') + "|" + counter;
}

}  // namespace kora_installer::utils::installation
