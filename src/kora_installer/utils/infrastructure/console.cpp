#include "kora_installer/utils/infrastructure/console.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "kora_installer/utils/core/fd_io.hpp"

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

void print_stderr(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    write_all(STDERR_FILENO, line);
}

void install_stdout_sink(OutputSink* sink) {
    g_stdout_sink.store(sink);
}

}  // namespace kora_installer::utils::infrastructure
