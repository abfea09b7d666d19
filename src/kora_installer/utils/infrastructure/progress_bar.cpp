/*
 * Draws a one-line progress bar and keeps it below other output printed through it. Callers change
 * the count or the postfix under the mutex; redraws go through draw_locked, which drops those that
 * come too soon or repeat the last state off a terminal, and passes the line built by
 * render_progress_line to the console. Construction draws the first state; close draws the last
 * one, ends the line and stops further drawing.
 */
#include "kora_installer/utils/infrastructure/progress_bar.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cmath>

#include "kora_installer/utils/core/code_points.hpp"
#include "kora_installer/utils/core/visible_text.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/infrastructure/secret_registry.hpp"

namespace kora_installer::utils::infrastructure {
namespace {

// More redraws than this only cost terminal output: the eye cannot follow them.
constexpr std::chrono::milliseconds kMinRedrawInterval(100);
constexpr std::size_t kFallbackWidth = 80;
// The bar's eighths of a cell, from empty to full.
constexpr std::string_view kPartialBlocks[] = {"", "▏", "▎", "▍", "▌", "▋", "▊", "▉"};
constexpr std::string_view kFullBlock = "█";

// A description or postfix as the bar shows it, measured in this form so the bar fits the width; scrubbed
// first, so a secret is found in the form it was registered in.
std::string shown(std::string_view text) {
    return core::show_control_characters(scrub_registered_secrets(text));
}

std::string format_count(double value) {
    // Whole numbers lose the decimal: 3 gives "3", 2.5 gives "2.5". The bound keeps the cast
    // within long long, and infinity, which equals its own floor, is ruled out first.
    if (std::isfinite(value) && value == std::floor(value) && std::abs(value) < 1e15)
        return fmt::format("{}", static_cast<long long>(value));
    return fmt::format("{:.1f}", value);
}

std::string format_duration(double seconds) {
    // Negative input becomes 0 and fractions of a second are cut: 65.9 gives "01:05", 3725 gives
    // "1:02:05".
    const auto whole = static_cast<long long>(std::max(0.0, seconds));
    const long long hours = whole / 3600;
    if (hours > 0) return fmt::format("{}:{:02}:{:02}", hours, whole / 60 % 60, whole % 60);
    return fmt::format("{:02}:{:02}", whole / 60, whole % 60);
}

std::string right_part(const ProgressBarSettings& settings, double count, double elapsed_seconds) {
    const std::string counts = format_count(count) + "/" + format_count(settings.total);
    if (settings.right == ProgressRight::count_with_unit) return "| " + counts + settings.unit;
    std::string remaining = "?";
    // Assumes the average pace so far: 4 of 10 after 20 s leaves 6 * 20 / 4 = 30 s, "00:30". A
    // count of 0 would divide by zero and one above the total would give negative time, so both
    // keep "?".
    if (count > 0 && count <= settings.total)
        remaining = format_duration((settings.total - count) * elapsed_seconds / count);
    return "| " + counts + " [" + format_duration(elapsed_seconds) + "<" + remaining + "]";
}

std::string bar_cells(double fraction, std::size_t cells) {
    // Works in eighths of a cell: 0.5 of 5 cells is 20 eighths, so two full blocks, one half block
    // and two spaces. The clamp matters because casting a negative value to size_t is undefined.
    const auto eighths =
        static_cast<std::size_t>(std::clamp(fraction, 0.0, 1.0) * static_cast<double>(cells) * 8);
    std::string bar;
    for (std::size_t i = 0; i < eighths / 8; ++i) bar += kFullBlock;
    std::size_t used = eighths / 8;
    if (used < cells && eighths % 8 != 0) {
        bar += kPartialBlocks[eighths % 8];
        ++used;
    }
    // Padding follows the cells used, not bar.size(), because a block character takes several
    // bytes in UTF-8.
    bar.append(cells - used, ' ');
    return bar;
}

}  // namespace

std::string render_progress_line(const ProgressBarSettings& settings, double count, double elapsed_seconds,
                                 std::size_t width, std::string_view postfix) {
    // A total of 0 shows 0%. The percentage is not clamped, so 12 of 10 reads 120% beside a full
    // bar.
    const double fraction = settings.total > 0 ? count / settings.total : 0;
    // The texts are measured as the terminal will show them, so that the line keeps to the width.
    std::string left = settings.description.empty() ? "" : shown(settings.description) + ": ";
    left += fmt::format("{:3.0f}%|", fraction * 100);
    std::string right = right_part(settings, count, elapsed_seconds);
    if (!postfix.empty()) right += fmt::format(" [{}]", shown(postfix));
    const std::size_t used = core::to_code_points(left).size() + core::to_code_points(right).size();
    // The test keeps the unsigned subtraction from wrapping; texts that fill the width leave no
    // cells for the bar.
    const std::size_t cells = width > used ? width - used : 0;
    return left + bar_cells(fraction, cells) + right;
}

std::size_t terminal_width() {
    winsize size{};
    // Fails when standard output is not a terminal, and some terminals report 0 columns; both use
    // the fallback.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return kFallbackWidth;
}

ProgressBar::ProgressBar(ProgressBarSettings settings)
    : settings_(std::move(settings)), start_(Clock::now()) {
    std::lock_guard lock(mutex_);
    draw_locked(true);
}

ProgressBar::~ProgressBar() {
    close();
}

void ProgressBar::update(double amount) {
    std::lock_guard lock(mutex_);
    count_ += amount;
    draw_locked(false);
}

void ProgressBar::set_count(double count) {
    std::lock_guard lock(mutex_);
    count_ = count;
    draw_locked(false);
}

void ProgressBar::set_postfix(std::string postfix) {
    std::lock_guard lock(mutex_);
    // Does not redraw; the new text appears with the next draw.
    postfix_ = std::move(postfix);
}

void ProgressBar::refresh() {
    std::lock_guard lock(mutex_);
    draw_locked(true);
}

void ProgressBar::print_above(std::string_view line) {
    std::lock_guard lock(mutex_);
    if (!closed_) erase_progress_line();
    print(line);
    // Forgetting the drawn state makes the bar come back under the line even off a terminal, where
    // an unchanged state is otherwise skipped.
    drawn_.reset();
    draw_locked(true);
}

double ProgressBar::count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

void ProgressBar::close() {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    drawn_.reset();
    draw_locked(true);
    write_terminal_copy("\n");
    // Set last, since draw_locked returns at once when closed_ is true and the final state would
    // not be drawn.
    closed_ = true;
}

void ProgressBar::draw_locked(bool force) {
    if (closed_) return;
    const Clock::time_point now = Clock::now();
    if (!force && last_draw_ && now - *last_draw_ < kMinRedrawInterval) return;
    // Applies to forced draws too. On a terminal the same state is drawn again so that the elapsed
    // time moves on.
    if (!::isatty(STDOUT_FILENO) && drawn_ && drawn_->first == count_ && drawn_->second == postfix_) return;
    last_draw_ = now;
    drawn_.emplace(count_, postfix_);
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // One column short of the width, so that the cursor never wraps onto a new line.
    const std::size_t width = std::max<std::size_t>(terminal_width(), 2) - 1;
    draw_progress_line(render_progress_line(settings_, count_, elapsed, width, postfix_));
}

}  // namespace kora_installer::utils::infrastructure
