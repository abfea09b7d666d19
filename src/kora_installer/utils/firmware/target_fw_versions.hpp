// The one process-wide table from target key to target version. It is never replaced, only emptied and
// refilled, so every holder sees the current content; it keeps first-insertion order, and a new value
// under a known key keeps the key's place. Every operation takes the table's lock, so readers on other
// threads see whole entries.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "kora_installer/utils/core/ordered_map.hpp"

namespace kora_installer::utils::firmware {

using TargetVersions = core::OrderedMap<std::string, std::string>;

class TargetFwVersionTable {
  public:
    void set(const std::string& key, std::string version);
    std::optional<std::string> get(const std::string& key) const;
    bool contains(const std::string& key) const;
    // A copy of the current keys and values, in table order.
    TargetVersions snapshot() const;
    void clear();
    bool empty() const;

  private:
    mutable std::mutex mutex_;
    TargetVersions versions_;
};

extern TargetFwVersionTable TARGET_FW_VERSIONS;

// A new mapping with the table's current keys and values.
TargetVersions get_target_fw_versions();
// Empties the table in place.
void clear_target_fw_versions();

}  // namespace kora_installer::utils::firmware
