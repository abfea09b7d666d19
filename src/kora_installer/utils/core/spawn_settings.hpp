// How the program starts outside tools with posix_spawn: /dev/null as standard input, the two output
// streams on the given descriptors, a clean signal state and a process group of the tool's own. Shared by
// the command runner's shell child and the streamed tool runs.
#pragma once

#include <spawn.h>

namespace kora_installer::utils::core {

class SpawnSettings {
  public:
    // `error_fd` may equal `output_fd`, merging the two streams.
    SpawnSettings(int output_fd, int error_fd);
    ~SpawnSettings();
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

  private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

}  // namespace kora_installer::utils::core
