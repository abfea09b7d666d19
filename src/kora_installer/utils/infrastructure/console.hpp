// Standard output of the program. Every text the program shows goes through print() or write_stdout();
// once the run log is set up they reach the console tee (logging_utils), which copies them into the run
// log. Progress bars write to the terminal underneath the tee, so they never reach the run log.
#pragma once

#include <string_view>

namespace kora_installer::utils::infrastructure {

// Receives everything written to standard output once installed. Implementations must be safe to call
// from several threads and must never throw.
class OutputSink {
  public:
    virtual ~OutputSink() = default;
    virtual void write(std::string_view text) = 0;
    // One text in two forms: what the terminal shows and what the run log keeps. A sink that has no run
    // log takes the terminal form.
    virtual void write_split(std::string_view terminal_text, std::string_view /*log_text*/) {
        write(terminal_text);
    }
};

// The text followed by one "\n", emitted as one write.
void print(std::string_view text = "");
// The text as it is.
void write_stdout(std::string_view text);
// A line that holds text read from a card or the host: the terminal shows its control characters
// spelled out (core::show_control_characters), the run log keeps the line as read. One "\n" is added.
void print_device_text(std::string_view text);
// One text whose terminal form differs from what the run log keeps, emitted as one write.
void write_stdout_split(std::string_view terminal_text, std::string_view log_text);
// Standard error: the text followed by one "\n".
void print_stderr(std::string_view text);
// The real terminal (the process's first standard output), bypassing the tee.
void write_terminal(std::string_view text);

// Replaces where standard output goes; the sink must live for the rest of the process. nullptr goes back
// to the terminal.
void install_stdout_sink(OutputSink* sink);

}  // namespace kora_installer::utils::infrastructure
