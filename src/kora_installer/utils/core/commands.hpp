// run_command: the one runner of outside commands. It hands a command line to "/bin/sh -c", waits
// under a time-out and returns everything the command wrote with its exit status; it never throws for
// an ordinary failure.
#pragma once

#include <string>
#include <string_view>

#include "kora_installer/utils/core/constants.hpp"

namespace kora_installer::utils::core {

struct CommandResult {
    std::string output;  // standard output followed by standard error
    int status = 0;      // shell status; 124 time-out; 1 failure to run; -N killed by signal N
};

// `timeout` is in seconds; a whole number prints as such in the time-out text ("120"), a fractional one
// as a float ("60.5").
CommandResult run_command(std::string_view command, double timeout = DEFAULT_TIMEOUT);

// One word for the shell: plain words of [A-Za-z0-9@%+=:,./_-] stay bare, the empty word becomes '',
// anything else is single-quoted with '"'"' for each quote. Every value from the user or a device that
// goes into a command line passes through this.
std::string shell_quote(std::string_view word);

}  // namespace kora_installer::utils::core
