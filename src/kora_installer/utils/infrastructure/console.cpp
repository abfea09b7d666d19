#include "kora_installer/utils/infrastructure/console.hpp"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "kora_installer/utils/core/fd_io.hpp"
#include "kora_installer/utils/core/interrupt.hpp"
#include "kora_installer/utils/core/visible_text.hpp"

namespace kora_installer::utils::infrastructure {
namespace {

std::atomic<OutputSink*> g_stdout_sink{nullptr};

// A closed terminal must not stop the run (or its log copy): failures are dropped.
void write_all(int fd, std::string_view text) {
    (void)core::write_all(fd, text);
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

void write_stdout_split(std::string_view terminal_text, std::string_view log_text) {
    if (OutputSink* sink = g_stdout_sink.load()) {
        sink->write_split(terminal_text, log_text);
    } else {
        write_terminal(terminal_text);
    }
}

void print_device_text(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    write_stdout_split(core::show_control_characters(line), line);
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

void print_stderr(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    write_all(STDERR_FILENO, line);
}

void install_stdout_sink(OutputSink* sink) {
    g_stdout_sink.store(sink);
}

}  // namespace kora_installer::utils::infrastructure
