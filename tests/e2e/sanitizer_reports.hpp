// Where the sanitizers of a sanitized build write their reports: the directories of the `log_path` their
// options name (scripts/test.sh makes one per suite in /tmp). The program runs in the simulated hosts as
// root and as other users alike, and every one of its processes must be able to leave its report there: a
// report that cannot be written is lost, and all that is left of it is the sanitizer's exit status. Each run
// in a host names its reports after itself (sim/enter_host.sh), since the hosts' process ids repeat.
#pragma once

#include <filesystem>
#include <vector>

namespace kora_installer::e2e {

// Empty when no sanitizer writes its reports into a file (a plain build, or reports on standard error).
std::vector<std::filesystem::path> sanitizer_report_dirs();

}  // namespace kora_installer::e2e
