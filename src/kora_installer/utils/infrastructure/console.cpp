#include "kora_installer/utils/infrastructure/console.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace kora_installer::utils::infrastructure {
namespace {

std::atomic<OutputSink*> g_stdout_sink{nullptr};

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return;  // A closed terminal must not stop the run (or its log copy).
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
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
