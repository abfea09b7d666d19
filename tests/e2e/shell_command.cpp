/*
 * Builds single-quoted shell text and runs command lines through popen, collecting their standard
 * output until end of file.
 */
#include "shell_command.hpp"

#include <array>
#include <cstdio>
#include <memory>

namespace kora_installer::e2e {

std::string shell_quoted(const std::string& word) {
    std::string out = "'";
    // A single quote cannot stand inside single quotes, so each one closes the string, adds an
    // escaped quote and reopens it: it's becomes 'it'\''s'.
    for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string shell_arguments(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& word : words) line.append(" ").append(shell_quoted(word));
    return line;
}

std::string command_output(const std::string& command) {
    std::string out;
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return "cannot run " + command;
    std::array<char, 4096> buffer{};
    while (const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe.get()))
        out.append(buffer.data(), got);
    return out;
}

}  // namespace kora_installer::e2e
