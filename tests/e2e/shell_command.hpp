// Shell command lines run on this machine, not in a simulated host: quoting and captured output.
#pragma once

#include <string>
#include <vector>

namespace kora_installer::e2e {

// One word for a shell command line, in single quotes.
std::string shell_quoted(const std::string& word);
// Words to follow a command on its line: each after a blank, in single quotes.
std::string shell_arguments(const std::vector<std::string>& words);
// What a shell command line prints on standard output.
std::string command_output(const std::string& command);

}  // namespace kora_installer::e2e
