/*
 * Checks and patches the head of a NIC image and burns an image to a card with the external tool,
 * showing progress meanwhile. The image functions work on the file alone, and burn_nic_fw runs the
 * burn through a BurnRun. Its loop reads the tool's output on the calling thread: each chunk is
 * kept for the log, joined to the unfinished line before it and searched for percentages that move
 * the bar. Success, failure, timeout and interrupt all pass through the same cleanup, and the
 * output gathered so far is logged.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "kora_installer/utils/core/command_output.hpp"
#include "kora_installer/utils/core/commands.hpp"
#include "kora_installer/utils/core/interrupt.hpp"
#include "kora_installer/utils/core/os_error.hpp"
#include "kora_installer/utils/core/regex.hpp"
#include "kora_installer/utils/core/streamed_child.hpp"
#include "kora_installer/utils/core/utf8.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/firmware/nic_fw_updater.hpp"
#include "kora_installer/utils/infrastructure/progress_bar.hpp"
#include "kora_installer/utils/vt_utils.hpp"

namespace kora_installer::utils::firmware {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadSize = 4096;
// Doubles as a mark in run_tool: when status_ holds it, the child has already been killed and
// there is no exit status to wait for.
constexpr int kTimedOutStatus = 124;
// How long a wait may go without looking at the interrupt flag.
constexpr double kInterruptCheckSeconds = 0.05;

// Serves the log only, quoted so that the line reads as a shell command; the burn itself gets the
// unquoted list.
std::string burn_command_text(const std::vector<std::string>& argv) {
    std::string text;
    for (const std::string& arg : argv) {
        if (!text.empty()) text += ' ';
        text += core::shell_quote(arg);
    }
    return text;
}

// Readable within `seconds`, looking at the interrupt flag between short slices.
bool wait_readable(int fd, double seconds) {
    // A fixed end on the steady clock keeps the total at `seconds` however many slices or signals
    // come between, and changes of the system time have no effect.
    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (true) {
        if (core::interrupt_requested()) throw core::Interrupted{};
        const double left = std::chrono::duration<double>(end - Clock::now()).count();
        if (left <= 0) return false;
        pollfd poll_fd{fd, POLLIN, 0};
        // Rounded up so that a rest below one millisecond still waits instead of spinning with a
        // zero timeout. With 3 s left the slice is 50 ms, with 0.0123 s left it is 13 ms.
        const int ms = static_cast<int>(std::ceil(std::min(left, kInterruptCheckSeconds) * 1000));
        const int ready = ::poll(&poll_fd, 1, ms);
        // The signal may be the interrupt itself; another round lets the flag check at the top see
        // it.
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) throw std::system_error(errno, std::generic_category());
        // A hang-up or error without data counts as readable too, and the read that follows then
        // reports it.
        if (ready > 0) return true;
    }
}

std::optional<int> wait_for_exit(core::StreamedChild& child, double seconds) {
    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (true) {
        // Asked before the flag and the clock, so a tool that has already ended is reported even
        // when no time is left.
        if (const auto status = child.exit_status()) return status;
        if (core::interrupt_requested()) throw core::Interrupted{};
        if (Clock::now() >= end) return std::nullopt;
        ::usleep(10000);
    }
}

// The first "<digits>%" of the line; absent when there is none or it does not fit a number.
std::optional<unsigned long long> first_percentage(const std::string& line) {
    static const core::Regex percentage(R"((\d+)%)");
    const auto match = percentage.search(line);
    if (!match) return std::nullopt;
    const std::string digits = *match->group(1);
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A run of digits too large for the type is reported as out of range, and the line then counts
    // as having no percentage.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Carries one burn and is meant for a single run(). output() is read afterwards, also when run()
// has thrown. The arguments, address and limits are held by reference and must outlive the object.
class BurnRun {
  public:
    BurnRun(const std::vector<std::string>& argv, const std::string& address, const NicBurnLimits& limits)
        : argv_(argv), address_(address), limits_(limits) {}

    // The tool's status; the output gathers in raw_chunks.
    int run() {
        // An interrupt is thrown on after the cleanup so that the caller stops too, while ordinary
        // errors become output text and status 1. The system_error handler must stand before the
        // general one, which would otherwise catch it.
        try {
            run_tool();
        } catch (const core::Interrupted&) {
            finish();
            throw;
        } catch (const std::system_error& error) {
            fail(core::os_error_text(error.code().value()));
        } catch (const std::exception& error) {
            fail(error.what());
        }
        finish();
        return status_;
    }

    std::string output() const {
        std::string text;
        for (const std::string& chunk : raw_chunks_) text += chunk;
        return text;
    }

  private:
    void run_tool() {
        // Started before the bar, so a failed start leaves no bar behind; finish() tests both
        // optionals for this reason.
        child_.emplace(argv_);
        bar_.emplace(infrastructure::ProgressBarSettings{100, "  [" + address_ + "] Burning NIC FW", "%",
                                                         infrastructure::ProgressRight::count_with_unit});
        const Clock::time_point deadline =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(limits_.burn_timeout.seconds));
        while (true) {
            const double remaining = std::chrono::duration<double>(deadline - Clock::now()).count();
            // Tested before every wait, so a tool that keeps printing cannot run past the limit.
            if (remaining <= 0) {
                child_->kill_group_and_reap();
                raw_chunks_.push_back(
                    std::string("\n").append(core::timed_out_message(limits_.burn_timeout)));
                status_ = kTimedOutStatus;
                break;
            }
            if (!wait_readable(child_->output_fd(), std::min(remaining, limits_.wait_slice))) {
                // Reached when a slice passed with nothing to read. The output can stay open after
                // the tool has ended, for instance when another process still holds it, so end of
                // output alone is not waited for.
                if (child_->exit_status()) break;
                continue;
            }
            std::array<char, kReadSize> bytes;
            const ssize_t count = ::read(child_->output_fd(), bytes.data(), bytes.size());
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) throw std::system_error(errno, std::generic_category());
            if (count == 0) break;
            take(std::string_view(bytes.data(), static_cast<std::size_t>(count)));
        }
        if (status_ != kTimedOutStatus) {
            const auto exit_status = wait_for_exit(*child_, limits_.exit_wait);
            // Output can end before the process does, and exit_wait bounds that gap. run() turns
            // this error into status 1, and finish() then kills the child.
            if (!exit_status) throw std::runtime_error("the tool did not exit after its output ended");
            status_ = *exit_status;
        }
        // After success the bar is filled up: from 97 it moves by 3. The comparison also keeps the
        // unsigned difference from wrapping when the tool printed more than 100%.
        if (last_pct_ < 100 && status_ == 0) bar_->update(static_cast<double>(100 - last_pct_));
    }

    // Each read is decoded alone, so a character split across two reads shows as replacement characters.
    void take(std::string_view bytes) {
        const std::string text = core::decode_utf8_replace(bytes);
        raw_chunks_.push_back(text);
        // Keeps a line that is cut by a read: "Burn 4" followed by "2%\r" is searched as "Burn
        // 42%" and not as "2%".
        buf_ += text;
        auto [lines, rest] = _split_cr_lines(buf_);
        buf_ = std::move(rest);
        for (const std::string& line : lines) {
            const auto value = first_percentage(line);
            // The bar takes steps and not positions, so 40 after 25 moves it by 15. A repeated or
            // smaller value, such as a new phase that starts at 0%, is ignored, which also keeps
            // the unsigned difference from wrapping.
            if (value && *value > last_pct_) {
                bar_->update(static_cast<double>(*value - last_pct_));
                last_pct_ = *value;
            }
        }
    }

    void fail(const std::string& text) {
        // Added to the output so that the reason reaches both the log file and the message that
        // burn_nic_fw returns.
        raw_chunks_.push_back("\nCommand execution failed: " + text);
        status_ = 1;
    }

    // Whatever happened, nothing of the burn is left running and the bar's line is ended.
    void finish() {
        // After a timeout this is the second call for the same child, so kill_group_and_reap has
        // to accept one that is already gone.
        if (child_) child_->kill_group_and_reap();
        if (bar_) bar_->close();
    }

    const std::vector<std::string>& argv_;
    const std::string& address_;
    const NicBurnLimits& limits_;
    std::optional<core::StreamedChild> child_;
    std::optional<infrastructure::ProgressBar> bar_;
    std::vector<std::string> raw_chunks_;
    std::string buf_;
    unsigned long long last_pct_ = 0;
    // Starts as a failure, so a run that ends before the tool's status is known cannot pass for a
    // success.
    int status_ = 1;
};

}  // namespace

bool _image_needs_magic_pattern(const std::string& fw_image_path) {
    const int fd = ::open(fw_image_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(core::os_error_text(errno, fw_image_path));
    std::string head(MAGIC_PATTERN_BYTES.size(), '\0');
    std::size_t filled = 0;
    // A read may return fewer bytes than asked for, so it is repeated until the head is full or
    // the file ends.
    while (filled < head.size()) {
        const ssize_t count = ::read(fd, head.data() + filled, head.size() - filled);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            // Saved before close, which may change errno.
            const int error = errno;
            ::close(fd);
            throw std::runtime_error(core::os_error_text(error, fw_image_path));
        }
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    ::close(fd);
    // A file shorter than the pattern also needs it. The length is tested first because the unread
    // part of `head` is filler and not file content.
    return filled < head.size() || head != MAGIC_PATTERN_BYTES;
}

std::pair<bool, std::string> inject_magic_pattern(const std::string& fw_image_path) {
    // Each word takes its own run of the tool, and the first failure stops the loop with the
    // earlier words already written to the image. The output is logged before the status is
    // tested, so the failing write is in the log too.
    for (const MagicDword& word : MAGIC_PATTERN_DWORDS) {
        // Offset 16 with value 171 gives the arguments "0x10 0x000000AB".
        const std::string offset = fmt::format("0x{:X}", word.offset);
        const std::string command = "ignis -i " + core::shell_quote(fw_image_path) + " ww " + offset +
                                    fmt::format(" 0x{:08X}", word.value);
        const core::CommandResult result = core::run_command(command);
        write_to_file("ignis_ww_image_inject", command, result.output);
        if (result.status != 0)
            return {false, "Failed to write magic pattern at " + offset + ": " + result.output};
    }
    return {true, "Magic pattern injected into image successfully"};
}

// "10%\r20%\r\n30" gives the lines "10%" and "20%" and the rest "30". When a read ends between
// "\r" and "\n", the next call yields an extra empty line, which holds no percentage and so
// changes nothing in take().
std::pair<std::vector<std::string>, std::string> _split_cr_lines(std::string_view buf) {
    std::vector<std::string> lines;
    while (true) {
        const std::size_t end = buf.find_first_of("\r\n");
        if (end == std::string_view::npos) break;
        lines.emplace_back(buf.substr(0, end));
        const bool crlf = buf.substr(end, 2) == "\r\n";
        buf.remove_prefix(end + (crlf ? 2 : 1));
    }
    // The rest is copied because `buf` only views the caller's text, which take() overwrites with
    // it.
    return {std::move(lines), std::string(buf)};
}

std::pair<bool, std::string> burn_nic_fw(device::VTDevice& device, const std::string& fw_image_path,
                                         const NicBurnLimits& limits) {
    const std::string address = device.vt_pci_address();
    // stdbuf -oL asks for a flush at each newline; a program that does not write to a terminal
    // usually buffers whole blocks, and the progress would arrive late.
    const std::vector<std::string> argv{"stdbuf", "-oL",         "ignis", "-d",  address,
                                        "-i",     fw_image_path, "-y",    "burn"};
    BurnRun burn(argv, address, limits);
    int status = 1;
    try {
        status = burn.run();
    } catch (const core::Interrupted&) {
        // Written here as well, so an interrupted burn leaves what the tool had printed until
        // then, before the interrupt goes on to the caller.
        write_to_file(card_log_name(address, "_ignis_burn"), burn_command_text(argv), burn.output(), &device);
        throw;
    }
    const std::string output = burn.output();
    write_to_file(card_log_name(address, "_ignis_burn"), burn_command_text(argv), output, &device);
    if (status != 0) return {false, "Failed to burn NIC FW: " + output};
    return {true, "NIC FW burned successfully (pending activation)"};
}

}  // namespace kora_installer::utils::firmware
