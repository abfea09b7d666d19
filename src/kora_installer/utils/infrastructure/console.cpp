#include "kora_installer/utils/infrastructure/console.hpp"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "kora_installer/utils/core/fd_io.hpp"
#include "kora_installer/utils/core/interrupt.hpp"
#include "kora_installer/utils/core/visible_text.hpp"
#include "kora_installer/utils/infrastructure/secret_registry.hpp"

namespace kora_installer::utils::infrastructure {
namespace {

std::atomic<OutputSink*> g_stdout_sink{nullptr};

// Both terminal streams are written here alone, so no registered secret reaches the terminal. A closed
// terminal must not stop the run (or its log copy): failures are dropped.
void write_all(int fd, std::string_view text) {
    (void)core::write_all(fd, scrub_registered_secrets(text));
}

}  // namespace

void write_terminal(std::string_view text) {
    write_all(STDOUT_FILENO, text);
}

void write_stdout(std::string_view text) {
    if (OutputSink* sink = g_stdout_sink.load()) {
        sink->write(text);
    } else {
        write_terminal(text);
    }
}

void print(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    write_stdout(line);
}

ConsoleLine& ConsoleLine::add(std::string_view own) {
    terminal_ += own;
    log_ += own;
    return *this;
}

ConsoleLine& ConsoleLine::foreign(std::string_view text) {
    terminal_ += core::show_control_characters(text);
    log_ += text;
    return *this;
}

ConsoleLine& ConsoleLine::foreign_lines(std::string_view text) {
    terminal_ += core::show_control_characters(text, true);
    log_ += text;
    return *this;
}

ConsoleLine& ConsoleLine::append(const ConsoleLine& other) {
    terminal_ += other.terminal_;
    log_ += other.log_;
    return *this;
}

void print(const ConsoleLine& line) {
    const std::string terminal = line.terminal_text() + "\n";
    const std::string log = line.log_text() + "\n";
    if (OutputSink* sink = g_stdout_sink.load()) {
        sink->write_split(terminal, log);
    } else {
        write_terminal(terminal);
    }
}

void print_stderr(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    write_all(STDERR_FILENO, line);
}

std::optional<std::string> read_stdin_line() {
    std::string line;
    for (;;) {
        // Waiting in slices keeps the user's Ctrl-C effective whether or not the signal restarts read(2).
        if (core::interrupt_requested()) throw core::Interrupted{};
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&input, 1, 100);
        if (ready < 0 && errno != EINTR) return std::nullopt;
        if (ready <= 0) continue;
        char byte = 0;
        const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::nullopt;
        }
        if (got == 0) return line.empty() ? std::nullopt : std::optional(line);
        if (byte == '\n') return line;
        line.push_back(byte);
    }
}

void install_stdout_sink(OutputSink* sink) {
    g_stdout_sink.store(sink);
}

}  // namespace kora_installer::utils::infrastructure
