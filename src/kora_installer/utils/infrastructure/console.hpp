// Standard output of the program. Every text the program shows goes through print() or write_stdout();
// once the run log is set up they reach the console tee (logging_utils), which copies them into the run
// log. Progress bars write to the terminal underneath the tee, so they never reach the run log.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kora_installer::utils::infrastructure {

// Receives everything written to standard output once installed. Implementations must be safe to call
// from several threads and must never throw.
class OutputSink {
  public:
    virtual ~OutputSink() = default;
    virtual void write(std::string_view text) = 0;
    // A text whose terminal copy differs from the copy a run log keeps; a sink without a log shows the
    // terminal copy.
    virtual void write_split(std::string_view terminal_text, std::string_view /*log_text*/) {
        write(terminal_text);
    }
};

// One console line that splices texts read from cards, the host or the user into the program's own
// words. On the terminal those texts show their control characters visibly, so a card's text cannot move
// the cursor or change colours; the run log keeps them as they were read.
class ConsoleLine {
  public:
    ConsoleLine() = default;
    explicit ConsoleLine(std::string_view own) { add(own); }
    ConsoleLine& add(std::string_view own);
    ConsoleLine& foreign(std::string_view text);
    // A foreign text of several lines, such as a tool's output: its line breaks stay line breaks.
    ConsoleLine& foreign_lines(std::string_view text);
    ConsoleLine& append(const ConsoleLine& other);
    const std::string& terminal_text() const { return terminal_; }
    const std::string& log_text() const { return log_; }

  private:
    std::string terminal_;
    std::string log_;
};

// The text followed by one "\n", emitted as one write.
void print(std::string_view text = "");
void print(const ConsoleLine& line);
// The text as it is.
void write_stdout(std::string_view text);
// Standard error: the text followed by one "\n".
void print_stderr(std::string_view text);
// The real terminal (the process's first standard output), bypassing the tee.
void write_terminal(std::string_view text);

// One line from standard input, without its "\n". At the end of input after part of a line, that part;
// absent at the end of input before anything was read, or on a read error. Ctrl-C while it waits throws
// core::Interrupted.
std::optional<std::string> read_stdin_line();

// Replaces where standard output goes; the sink must live for the rest of the process. nullptr goes back
// to the terminal.
void install_stdout_sink(OutputSink* sink);

}  // namespace kora_installer::utils::infrastructure
