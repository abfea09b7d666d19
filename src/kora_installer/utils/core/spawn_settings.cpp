#include "kora_installer/utils/core/spawn_settings.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace kora_installer::utils::core {

SpawnSettings::SpawnSettings(int output_fd, int error_fd) {
    ::posix_spawn_file_actions_init(&actions_);
    // No tool is meant to ask anything, and one that reads the terminal from its own process group
    // would be stopped by SIGTTIN until its time-out; the program's own questions read the real input.
    ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions_, output_fd, STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions_, error_fd, STDERR_FILENO);
    ::posix_spawnattr_init(&attributes_);
    // The tool starts clean whatever this process blocks or ignores (an ignored SIGPIPE would make
    // "tool | head" pipelines misbehave).
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes_, &none);
    ::posix_spawnattr_setsigdefault(&attributes_, &all);
    ::posix_spawnattr_setpgroup(&attributes_, 0);
    ::posix_spawnattr_setflags(&attributes_,
                               POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

SpawnSettings::~SpawnSettings() {
    ::posix_spawnattr_destroy(&attributes_);
    ::posix_spawn_file_actions_destroy(&actions_);
}

}  // namespace kora_installer::utils::core
