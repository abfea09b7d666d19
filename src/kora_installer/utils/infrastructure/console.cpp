#include "kora_installer/utils/infrastructure/console.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "kora_installer/utils/core/fd_io.hpp"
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

void print_stderr(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    write_all(STDERR_FILENO, line);
}

void install_stdout_sink(OutputSink* sink) {
    g_stdout_sink.store(sink);
}

}  // namespace kora_installer::utils::infrastructure
