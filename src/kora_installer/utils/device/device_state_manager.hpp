// Binding a card's PCI functions to the cards' kernel driver, vtnet_core, when they have no driver.
#pragma once

#include <string>

#include "kora_installer/utils/device/vt_device_fwd.hpp"

namespace kora_installer::utils::device {

class DeviceStateManager {
  public:
    explicit DeviceStateManager(VTDevice& device) : device(device) {}

    std::string vt_pci_address() const;

    // Functions .0 and .1 of the card's PCI device, each bound only when it has no driver at all; a
    // missing .1 is a single-port card. A failed bind is printed, never thrown, and the next function
    // is still handled.
    void bind_device();

    VTDevice& device;
};

// For tests: the directory in place of "/sys/bus/pci".
void set_sysfs_pci_dir_for_tests(const std::string& dir);

}  // namespace kora_installer::utils::device
