// run_command: the one runner of outside commands. It hands a command line to "/bin/sh -c", waits
// under a time-out and returns everything the command wrote with its exit status; it never throws for
// an ordinary failure. The command runs once, with /dev/null as its standard input (pipes inside the
// command line are its own), in a process group of its own that is killed whole on a time-out or an
// interrupt, and nothing of a call (pipe, child) outlives it; calls share no state and may run from any
// number of threads at once. The runner needs the signal set-up of reset_inherited_signal_state().
#pragma once

#include <string>
#include <string_view>

#include "kora_installer/utils/core/constants.hpp"
#include "kora_installer/utils/core/interrupt.hpp"
#include "kora_installer/utils/core/timeout.hpp"

namespace kora_installer::utils::core {

struct CommandResult {
    std::string output;  // standard output followed by standard error
    int status = 0;      // shell status; 124 time-out; 1 failure to run; -N killed by signal N
};

// `timeout` is in seconds and covers the whole run, up to both streams at their end and the status
// collected; the time-out text shows it as given, an integer as such ("120"), a floating-point value as a
// float ("60.0", "0.5"). Output that is not valid UTF-8 comes back with U+FFFD in place of the bad bytes and
// its line ends as they were; valid output has "\r\n" and "\r" turned into "\n". Throws Interrupted when the
// user's interrupt arrives (see interrupt.hpp), after killing the command.
CommandResult run_command(std::string_view command, Timeout timeout = DEFAULT_TIMEOUT);

// One word for the shell: plain words of [A-Za-z0-9@%+=:,./_-] stay bare, the empty word becomes '',
// anything else is single-quoted with '"'"' for each quote. Every value from the user or a device that
// goes into a command line passes through this.
std::string shell_quote(std::string_view word);

}  // namespace kora_installer::utils::core
