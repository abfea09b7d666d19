// The application driver: the entry point of every run.
#pragma once

namespace kora_installer {

inline constexpr const char* PROCESS_LOCK_FILE = "/tmp/upgrade_vt.lock";

// Parses the options, runs the selected mode under the single-instance lock and returns the process's
// exit status; every exit request of the run unwinds to here.
int entrypoint(int argc, char** argv);

}  // namespace kora_installer
