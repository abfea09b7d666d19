#include "kora_installer/utils/core/commands.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>

#include "kora_installer/utils/core/command_output.hpp"
#include "kora_installer/utils/core/deadline.hpp"
#include "kora_installer/utils/core/interrupt.hpp"
#include "kora_installer/utils/core/os_error.hpp"
#include "kora_installer/utils/core/shell_child.hpp"

namespace kora_installer::utils::core {
namespace {

using Clock = std::chrono::steady_clock;

// How long a wait may go without looking at the interrupt flag.
constexpr Clock::duration kInterruptCheck = std::chrono::milliseconds(50);

struct RawStreams {
    std::string output;
    std::string error;
};

void throw_if_interrupted() {
    if (interrupt_requested()) throw Interrupted{};
}

timespec to_timespec(Clock::duration duration) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(duration - seconds);
    return {static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

// One read of what is waiting in the pipe; false at end of input.
bool append_available(int fd, std::string& sink) {
    std::array<char, 65536> buffer;
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) return true;
    if (count < 0) throw std::system_error(errno, std::generic_category());
    sink.append(buffer.data(), static_cast<std::size_t>(count));
    return count > 0;
}

// Both pipes are read as data arrives, so a command that fills one of them never stalls. False when the
// deadline passed first.
bool read_until_end_of_input(ShellChild& child, RawStreams& raw, const Deadline& deadline) {
    constexpr std::array<ChildStream, 2> streams{ChildStream::output, ChildStream::error};
    std::array<std::string*, 2> sinks{&raw.output, &raw.error};
    std::array<pollfd, 2> fds{};
    for (std::size_t i = 0; i < fds.size(); ++i) fds[i] = {child.fd(streams[i]), POLLIN, 0};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        throw_if_interrupted();
        if (deadline.passed()) return false;
        const timespec wait = to_timespec(deadline.slice(kInterruptCheck));
        if (::ppoll(fds.data(), fds.size(), &wait, nullptr) < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category());
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0 || append_available(fds[i].fd, *sinks[i])) continue;
            child.close(streams[i]);
            fds[i].fd = -1;
        }
    }
    return true;
}

// The shell usually ends a moment after its pipes close, so the pauses start short and grow. Absent
// when the deadline passed first.
std::optional<int> wait_for_status(ShellChild& child, const Deadline& deadline) {
    Clock::duration pause = std::chrono::microseconds(20);
    while (true) {
        if (const auto status = child.try_collect_status()) return status;
        throw_if_interrupted();
        if (deadline.passed()) return std::nullopt;
        std::this_thread::sleep_for(deadline.slice(pause));
        pause = std::min(pause * 2, kInterruptCheck);
    }
}

// Leaving this scope in any way (time-out, interrupt, error) kills what is left of the command's group.
CommandResult run_shell(const std::string& command, Timeout timeout) {
    const Deadline deadline(timeout.seconds);
    ShellChild child(command);
    RawStreams raw;
    if (!read_until_end_of_input(child, raw, deadline)) return {timed_out_message(timeout), 124};
    const auto status = wait_for_status(child, deadline);
    if (!status) return {timed_out_message(timeout), 124};
    return {decode_command_output(raw.output, raw.error), *status};
}

}  // namespace

CommandResult run_command(std::string_view command, Timeout timeout) {
    if (command.find('\0') != std::string_view::npos)
        return {"Command execution failed: embedded null byte", 1};
    throw_if_interrupted();
    try {
        return run_shell(std::string(command), timeout);
    } catch (const std::system_error& error) {
        return {"Command execution failed: " + os_error_text(error.code().value()), 1};
    } catch (const std::exception& error) {
        return {std::string("Command execution failed: ") + error.what(), 1};
    }
}

std::string shell_quote(std::string_view word) {
    if (word.empty()) return "''";
    bool plain = true;
    for (char c : word) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        std::string_view("@%+=:,./_-").find(c) != std::string_view::npos;
        plain = plain && ok;
    }
    if (plain) return std::string(word);
    std::string out = "'";
    for (char c : word) {
        if (c == '\'') {
            out += "'\"'\"'";
        } else {
            out.push_back(c);
        }
    }
    return out + "'";
}

}  // namespace kora_installer::utils::core
