/*
 * Guards one ordered map with one mutex, and the free functions at the end act on the shared
 * instance. Lookups hand back copies, and contains() followed by get() takes the lock twice, so an
 * entry can vanish in between; get() alone answers both questions.
 */
#include "kora_installer/utils/firmware/target_fw_versions.hpp"

#include <utility>

namespace kora_installer::utils::firmware {

// Constant-initialised (an empty vector and a mutex), so it is usable from any static initialiser.
constinit TargetFwVersionTable TARGET_FW_VERSIONS;

void TargetFwVersionTable::set(const std::string& key, std::string version) {
    std::lock_guard lock(mutex_);
    versions_.set(key, std::move(version));
}

std::optional<std::string> TargetFwVersionTable::get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const std::string* version = versions_.get(key);
    // The copy is made while the lock is held: the pointer leads into versions_, and a concurrent
    // clear() would leave it dangling.
    return version ? std::optional<std::string>(*version) : std::nullopt;
}

bool TargetFwVersionTable::contains(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return versions_.contains(key);
}

TargetVersions TargetFwVersionTable::snapshot() const {
    std::lock_guard lock(mutex_);
    return versions_;
}

void TargetFwVersionTable::clear() {
    std::lock_guard lock(mutex_);
    versions_.clear();
}

bool TargetFwVersionTable::empty() const {
    std::lock_guard lock(mutex_);
    return versions_.empty();
}

TargetVersions get_target_fw_versions() {
    return TARGET_FW_VERSIONS.snapshot();
}

void clear_target_fw_versions() {
    TARGET_FW_VERSIONS.clear();
}

}  // namespace kora_installer::utils::firmware
