// The checks of option combinations that run after parsing, and the settings they derive. They read the
// file system (existence of the named files) but print nothing: the verdict says how the run must end.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kora_installer/cli/args.hpp"

namespace kora_installer::cli {

enum class CheckFailureKind {
    kUsageError,        // usage summary and "<prog>: error: <message>" on standard error, status 2
    kErrorLine,         // the message on standard output, then the common exit path with status 1
    kStandaloneOption,  // the message alone on standard error, status 1
};

struct CheckFailure {
    CheckFailureKind kind;
    std::string message;
};

struct CheckResult {
    std::optional<CheckFailure> failure;
    std::optional<std::string> warning;  // printed on standard output; the run goes on
};

// True when the argument keeps --show-kora-host-info from running alone: an option word whose name
// (the part before any "=") is neither "--export-yaml" nor "--show-kora-host-info", compared exactly.
bool offends_host_info_standalone(std::string_view argument);

// Runs the checks in order over the parsed record, fills the derived fields and rewrites the path fields
// to their absolute forms; `words` are the raw arguments after the program name. The first failing check
// decides; on a failure the record is left part-way.
CheckResult check_options(Args& args, const std::vector<std::string>& words);

}  // namespace kora_installer::cli
