// Process operations around a run: the single-instance lock, the services banner, the clean-up of
// serial consoles left on the boot channels, the install tool's capability probe with the prerequisites
// of the runtime and deferred modes, and the name test for PLDM packages.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kora_installer/cli/args.hpp"

namespace kora_installer::utils::installation {

// The open lock file of a run that holds the host-wide lock; closing it gives the lock up.
struct LockHandle {
    int fd = -1;
};

// Takes the exclusive lock on the file without waiting and writes the process id into it. When it cannot
// be had, prints "ERROR: Unable to acquire lock '<path>' Another instance is running." and ends the run
// with status 1. The file is opened without following a symbolic link and is not truncated before the
// lock is held, so a second run never clobbers the first run's id; a lock won on a file that another
// run's release removed meanwhile does not count, and the file now at the path is tried instead. Only a
// regular file with one link, owned by the run's effective user (root for a normal run), is locked. As
// root, a regular file with one link of another user that no process holds locked is a killed run's
// leftover: it is removed and the run's own file created in its place; one that a process holds locked
// means another run. Anything else at the path (a symbolic link, a FIFO, a hard link, a directory, and for
// a run as another user than root any file not its own) is left unwritten, and the run ends with status 1
// after one "ERROR: Refusing the lock file '<path>': <what it is>. Remove it and run again." line. A file
// this call created is removed again when the call fails, unless another run has locked it meanwhile.
LockHandle acquire_lock(const std::string& lockfile_path);

// Removes the file, then gives the lock up and closes it; failures are printed, never thrown.
void release_lock(const std::string& lockfile_path, LockHandle& lockfile);

// For tests: runs between opening the lock file and locking it, where another run may release and
// replace the file.
void set_before_lock_hook_for_tests(std::function<void()> hook);

// Shows the program's version in a one-row table and records the versions of the host services the
// installer depends on, and of its run time, in the run's "system_services" log. The console table is
// printed before the version queries run, so it is on screen even while a query hangs.
void print_services(std::string_view tool_version);

// Ends every serial-console program (minicom, screen, picocom, cu, by the process's own name in any
// letter case) that holds a boot channel's console or boot node open, after one "WARN: Found <name>
// attached to <nodes>, terminating" line each: SIGTERM, then after 10 s SIGKILL, then after 5 s a
// warning and on to the next. Every other process, the program itself and the channels' other nodes are
// left alone; a process that ends meanwhile or may not be signalled is passed over without a word.
// Throws core::Interrupted when the user interrupts a wait.
void clear_up_procesess();

// The boot-channel nodes ("<dev>/tbus<N>/console" or "/boot") that the process holds open, each once,
// sorted; empty when its descriptors cannot be listed. A node removed while open counts under its path.
std::vector<std::string> _process_tbus_fds(pid_t pid);

// One process as the process table showed it: its id with the start time that tells it from a later
// process under the same id.
struct ProcessHandle {
    pid_t pid = 0;
    unsigned long long start_time = 0;
};

// SIGTERM, a wait, SIGKILL, a wait; `name` only appears in the warnings. A signal reaches only the
// process that `proc` describes: an id taken over by another process counts as ended.
void _terminate_process(const ProcessHandle& proc, const std::string& name);

// For tests: the directory in place of "/proc", and the waits after SIGTERM and SIGKILL in seconds.
void set_proc_root_for_tests(const std::string& dir);
void set_termination_waits_for_tests(double after_term, double after_kill);

// Whether the installed install tool knows the flags, by plain substring search in its "--help" text:
// (every flag known, the unknown ones in the given order). When the help cannot be had (any non-zero
// status) it warns once and answers (false, all the flags).
std::pair<bool, std::vector<std::string>> check_vtb_install_supports_flags(
    const std::vector<std::string>& flags_to_check);

// What --runtime and --deferred need: an image bundle, an install tool that knows the mode's flag and,
// on a host that is not aarch64/arm64, qemu-aarch64-static on the path. False after one printed reason;
// true without output and without any command when neither mode is asked for.
bool validate_advanced_mode_prerequisites(const cli::Args& args);

// For tests: the host machine type in place of uname's, and the install tool's path.
void set_machine_type_for_tests(std::optional<std::string> machine);
void set_vtb_install_path_for_tests(std::optional<std::string> path);

// True when the file name of the path, lower-cased, ends with ".pldm" or contains "pldm". Looks only at
// the name, never at the file.
bool is_pldm_image(const std::string& image_path);

}  // namespace kora_installer::utils::installation
