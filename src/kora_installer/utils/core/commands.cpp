// Temporary runner; replaced by the full process runner.
#include "kora_installer/utils/core/commands.hpp"

#include <sys/wait.h>

#include <cstdio>

namespace kora_installer::utils::core {

CommandResult run_command(std::string_view command, double /*timeout*/) {
    std::string line = "(" + std::string(command) + ") 2>&1";
    FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe) return {"Command execution failed: popen", 1};
    CommandResult result;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return result;
}

std::string shell_quote(std::string_view word) {
    if (word.empty()) return "''";
    bool plain = true;
    for (char c : word) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        std::string_view("@%+=:,./_-").find(c) != std::string_view::npos;
        plain = plain && ok;
    }
    if (plain) return std::string(word);
    std::string out = "'";
    for (char c : word) {
        if (c == '\'') {
            out += "'\"'\"'";
        } else {
            out.push_back(c);
        }
    }
    return out + "'";
}

}  // namespace kora_installer::utils::core
