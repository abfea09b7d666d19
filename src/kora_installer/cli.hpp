// The command line of kora-installer: the program's version, the option table with its checks, and
// the small pieces that the Redfish console reports share.
#pragma once

#include <functional>
#include <string_view>

#include "kora_installer/cli/args.hpp"
#include "kora_installer/cli/report_cells.hpp"

namespace kora_installer::cli {

inline constexpr std::string_view VERSION = "2.0.3";
inline constexpr std::string_view PROGRAM_NAME = "kora-installer";

// Parses and checks the process's arguments (those after the program name) and returns the record only
// when every check passes. Help and version end the run with status 0, usage errors with 2 (usage summary
// and error on standard error), the "Error: " checks with 1 through the common exit path. Once parsed,
// the BMC password is blanked in the process's own argument vector, so that it does not stay visible in
// the process list; the record keeps it. `on_parsed` is given the record before any check runs: the
// checks' messages quote values, so the run registers its secrets there.
Args parse_args(int argc, char** argv, const std::function<void(const Args&)>& on_parsed = {});

}  // namespace kora_installer::cli
