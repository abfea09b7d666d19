/*
 * Keeps the entries in a map keyed by the card object's address and filled only in the
 * constructor, so later calls must pass the very objects the table was built from.
 */
#include "kora_installer/utils/installation/install_progress.hpp"

#include <stdexcept>

#include "kora_installer/utils/device/vt_device.hpp"

namespace kora_installer::utils::installation {

InstallProgress::InstallProgress(const device::VTDeviceList& devices) {
    for (const auto& device : devices) entries_.try_emplace(device.get());
}

ProgressEntry InstallProgress::snapshot(const device::VTDevice& device) {
    std::lock_guard guard(mutex_);
    return entry_locked(device);
}

// The caller must already hold the mutex, which is not recursive.
ProgressEntry& InstallProgress::entry_locked(const device::VTDevice& device) {
    const auto found = entries_.find(&device);
    if (found == entries_.end())
        throw std::out_of_range("no install progress entry for " + device.vt_pci_address());
    return found->second;
}

}  // namespace kora_installer::utils::installation
