// Standard output of the program. Every text the program shows goes through print() or write_stdout();
// once the run log is set up they reach the console tee (logging_utils), which copies them into the run
// log. Progress bars draw on the terminal underneath the tee (draw_progress_line), so they never reach
// the run log.
//
// Much of what the program prints carries texts read from cards, their tools, the host or a BMC, and any
// of them may hold control characters. So no text reaches the terminal as it is: on the terminal every
// control character but the line break is spelled out ("\x1b", "\r"), while the run log keeps the text
// as it was read. Each text has the run's registered secrets scrubbed (secret_registry) once, as it is
// added to a line, before the program spells it out, lays it out or colours it; what is laid out already
// (laid_out, write_terminal_copy, draw_progress_line) is not scrubbed again, so a mask never covers a
// colour or a border. The only terminal controls that pass are the program's own colours (a Colour, never
// a text), which the report tables give their version cells.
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
    // The log copy of a line that went to standard error; a sink without a log drops it.
    virtual void copy_to_log(std::string_view /*log_text*/) {}
};

// The program's own terminal colours.
enum class Colour { GREEN_BG, YELLOW_BG, RED_BG, RESET };

// The terminal sequence of the colour.
constexpr std::string_view colour_sequence(Colour colour) {
    switch (colour) {
        case Colour::GREEN_BG:
            return "\x1b[42m";
        case Colour::YELLOW_BG:
            return "\x1b[43m";
        case Colour::RED_BG:
            return "\x1b[41m";
        case Colour::RESET:
            break;
    }
    return "\x1b[0m";
}

// One console line that splices texts read from cards, the host, a BMC or the user into the program's own
// words. On the terminal those texts show their control characters visibly, so a card's text cannot move
// the cursor or change colours; the run log keeps them as they were read.
class ConsoleLine {
  public:
    ConsoleLine() = default;
    explicit ConsoleLine(std::string_view own) { add(own); }
    // The program's own words; they keep their line breaks.
    ConsoleLine& add(std::string_view own);
    // A single value read from outside (a PSID, a serial number): even a line break is spelled out, so the
    // value cannot draw a line of its own.
    ConsoleLine& foreign(std::string_view text);
    // A foreign text of several lines, such as a tool's output: its line breaks stay line breaks.
    ConsoleLine& foreign_lines(std::string_view text);
    ConsoleLine& append(const ConsoleLine& other);
    // A text laid out twice from the same parts (a table, whose columns must fit the terminal copy), by a
    // caller that scrubbed every part of both copies and spelled out every foreign part of the terminal
    // copy itself. Even so, only the line
    // breaks and the program's colours of that copy reach the terminal; any other control character in it
    // is spelled out.
    static ConsoleLine laid_out(std::string_view terminal_text, std::string_view log_text);
    const std::string& terminal_text() const { return terminal_; }
    const std::string& log_text() const { return log_; }

  private:
    std::string terminal_;
    std::string log_;
};

// The text followed by one "\n", emitted as one write; on the terminal as ConsoleLine::foreign_lines shows
// it.
void print(std::string_view text = "");
void print(const ConsoleLine& line);
// The text without a line end added; on the terminal as ConsoleLine::foreign_lines shows it.
void write_stdout(std::string_view text);
void write_stdout(const ConsoleLine& line);
// Standard error: the text followed by one "\n", scrubbed, its control characters but the line break
// spelled out. Once the run log is set up the scrubbed line is copied into it too.
void print_stderr(std::string_view text);
// The real terminal (the process's first standard output), bypassing the tee: for a sink's terminal copy,
// and for lines whose log copy is written elsewhere; the caller has scrubbed the text's values. As
// ConsoleLine::laid_out shows a text: only the line breaks and the program's colours pass, every other
// control character is spelled out.
void write_terminal_copy(std::string_view text);
// A progress bar's line, drawn over the terminal's current line (the real terminal, never the run log);
// every control character of the line is spelled out, a line break included. The bar has scrubbed the
// texts it put into the line.
void draw_progress_line(std::string_view line);
// Clears the terminal's current line, for a line printed where a progress bar was drawn.
void erase_progress_line();

// One line from standard input, without its "\n". At the end of input after part of a line, that part;
// absent at the end of input before anything was read, or on a read error. Ctrl-C while it waits throws
// core::Interrupted.
std::optional<std::string> read_stdin_line();

// Replaces where standard output goes; the sink must live for the rest of the process. nullptr goes back
// to the terminal.
void install_stdout_sink(OutputSink* sink);

}  // namespace kora_installer::utils::infrastructure
