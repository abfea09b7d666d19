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

// Both terminal streams are written here alone. What reaches them was scrubbed as a value, before the
// program laid it out or coloured it (a mask over "\x1b[0m" would leave the terminal coloured). A closed
// terminal must not stop the run (or its log copy): failures are dropped.
void write_all(int fd, std::string_view text) {
    (void)core::write_all(fd, text);
}

// A value as the run log keeps it; the terminal shows this form with its control characters spelled out.
// Scrubbing comes first: a secret holding a tab or an ESC is found in the form it was registered in,
// which its spelled-out form no longer matches.
std::string scrubbed(std::string_view text) {
    return scrub_registered_secrets(text);
}

// The length of the program's colour sequence at `at`, or 0 when none starts there.
std::size_t own_colour_length(std::string_view text, std::size_t at) {
    for (const Colour colour : {Colour::GREEN_BG, Colour::YELLOW_BG, Colour::RED_BG, Colour::RESET}) {
        const std::string_view sequence = colour_sequence(colour);
        if (text.substr(at, sequence.size()) == sequence) return sequence.size();
    }
    return 0;
}

std::string shown_keeping_own_colours(std::string_view text) {
    std::string out;
    std::size_t plain = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t colour = own_colour_length(text, at);
        if (colour == 0) {
            ++at;
            continue;
        }
        out += core::show_control_characters(text.substr(plain, at - plain), true);
        out += text.substr(at, colour);
        at += colour;
        plain = at;
    }
    return out + core::show_control_characters(text.substr(plain), true);
}

// The real terminal (the process's first standard output), bypassing the tee, with the text as it is.
// Private to this module, so that no text reaches the terminal without its control characters spelled
// out: only the few terminal controls of the program's own (a progress line's redraw) pass through it.
void write_terminal(std::string_view text) {
    write_all(STDOUT_FILENO, text);
}

}  // namespace

void write_terminal_copy(std::string_view text) {
    write_terminal(shown_keeping_own_colours(text));
}

void draw_progress_line(std::string_view line) {
    // The bar scrubs its description and postfix; the line is its own layout of them.
    // Built piece by piece: GCC 12 takes "\r" + a temporary string for an overlapping copy (-Wrestrict).
    std::string drawn = "\r";
    drawn += core::show_control_characters(line, false);
    write_terminal(drawn);
}

void erase_progress_line() {
    write_terminal("\r\x1b[K");
}

void write_stdout(std::string_view text) {
    write_stdout(ConsoleLine().foreign_lines(text));
}

void print(std::string_view text) {
    print(ConsoleLine().foreign_lines(text));
}

// The program's own words are no more trusted than a card's: a text built from both cannot slip a
// control character past the terminal by being added as the program's.
ConsoleLine& ConsoleLine::add(std::string_view own) {
    return foreign_lines(own);
}

ConsoleLine& ConsoleLine::foreign(std::string_view text) {
    const std::string clean = scrubbed(text);
    terminal_ += core::show_control_characters(clean, false);
    log_ += clean;
    return *this;
}

ConsoleLine& ConsoleLine::foreign_lines(std::string_view text) {
    const std::string clean = scrubbed(text);
    terminal_ += core::show_control_characters(clean, true);
    log_ += clean;
    return *this;
}

ConsoleLine ConsoleLine::laid_out(std::string_view terminal_text, std::string_view log_text) {
    ConsoleLine line;
    line.terminal_ = shown_keeping_own_colours(terminal_text);
    line.log_ = log_text;
    return line;
}

ConsoleLine& ConsoleLine::append(const ConsoleLine& other) {
    terminal_ += other.terminal_;
    log_ += other.log_;
    return *this;
}

void write_stdout(const ConsoleLine& line) {
    if (OutputSink* sink = g_stdout_sink.load()) {
        sink->write_split(line.terminal_text(), line.log_text());
    } else {
        write_terminal(line.terminal_text());
    }
}

void print(const ConsoleLine& line) {
    write_stdout(ConsoleLine().append(line).add("\n"));
}

void print_stderr(std::string_view text) {
    const std::string clean = scrubbed(text);
    std::string line = core::show_control_characters(clean, true);
    line.push_back('\n');
    write_all(STDERR_FILENO, line);
    if (OutputSink* sink = g_stdout_sink.load()) sink->copy_to_log(clean + "\n");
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
