// Process operations around a run: the single-instance lock, the services banner, and the name test
// for PLDM packages.
#pragma once

#include <functional>
#include <string>
#include <string_view>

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
// regular file with one link, owned by root, is locked: anything else at the path (a symbolic link, a
// FIFO, a hard link, another user's file) is left unwritten, and the run ends with status 1 after one
// "ERROR: Refusing the lock file '<path>': <what it is>. Remove it and run again." line.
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

// True when the file name of the path, lower-cased, ends with ".pldm" or contains "pldm". Looks only at
// the name, never at the file.
bool is_pldm_image(const std::string& image_path);

}  // namespace kora_installer::utils::installation
