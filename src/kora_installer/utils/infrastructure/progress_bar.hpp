// A progress bar on the real terminal (the process's first standard output, underneath the console tee),
// so that it never reaches the run log. It redraws in place with a carriage return, at most ten times a
// second, and follows the terminal's width at every redraw. A count above the total is shown as it is
// ("104%", "104/100") while the bar itself stays full. Where standard output is no terminal (a file, a
// pipe), a redraw that would only move the clock is left out. Safe to use from several threads.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kora_installer::utils::infrastructure {

// What follows the bar: the count with the total and elapsed and remaining time
// ("| 1/3 [00:01<00:02]"), or only the count with a unit right after the total ("| 45/100%").
enum class ProgressRight { count_and_time, count_with_unit };

struct ProgressBarSettings {
    double total = 100;
    std::string description;
    std::string unit = "it";
    ProgressRight right = ProgressRight::count_and_time;
};

// One line of the bar for a terminal of `width` columns: description, ": ", the percentage in three
// places and "%|", the bar, then the right part and the postfix, when there is one, in brackets
// (" [done]"). `elapsed_seconds` is the time since the bar was made.
std::string render_progress_line(const ProgressBarSettings& settings, double count, double elapsed_seconds,
                                 std::size_t width, std::string_view postfix = {});

// The terminal's width in columns; 80 when standard output is not a terminal.
std::size_t terminal_width();

class ProgressBar {
  public:
    explicit ProgressBar(ProgressBarSettings settings);
    // Closes the bar when close() was not called.
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void update(double amount);
    // Sets the count itself, for progress reported as a position ("40 of 100").
    void set_count(double count);
    // A short state after the counts ("done", "12s, BMC % n/a"); empty shows none.
    void set_postfix(std::string postfix);
    // Draws now, whatever the time since the last draw.
    void refresh();
    // A line through standard output (and so into the run log) above the bar, which is drawn again below
    // it.
    void print_above(std::string_view line);
    double count() const;
    // Draws the final state and ends the bar's line. Nothing is drawn afterwards.
    void close();

  private:
    void draw_locked(bool force);

    using Clock = std::chrono::steady_clock;
    mutable std::mutex mutex_;
    ProgressBarSettings settings_;
    double count_ = 0;
    std::string postfix_;
    Clock::time_point start_;
    std::optional<Clock::time_point> last_draw_;
    // The counts and postfix drawn last, which tell a redraw that changes something.
    std::optional<std::pair<double, std::string>> drawn_;
    bool closed_ = false;
};

}  // namespace kora_installer::utils::infrastructure
