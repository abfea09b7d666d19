/*
 * Tests paths under the sysfs PCI directory to learn whether a card's functions .0 and .1 have a
 * driver, and has a shell write the address of each driverless one to vtnet_core's bind file.
 */
#include "kora_installer/utils/device/device_state_manager.hpp"

#include <sys/stat.h>

#include "kora_installer/utils/core/commands.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"

namespace kora_installer::utils::device {
namespace {

std::string g_sysfs_pci_dir = "/sys/bus/pci";

bool exists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

std::string DeviceStateManager::vt_pci_address() const {
    return device.vt_pci_address();
}

void DeviceStateManager::bind_device() {
    const std::string address = vt_pci_address();
    // "0000:03:00.1" is cut at its last point to "0000:03:00", so either function's address leads
    // to both.
    const std::size_t point = address.rfind('.');
    const std::string base = address.substr(0, point);
    const std::string devices = g_sysfs_pci_dir + "/devices/";
    const std::string driver = g_sysfs_pci_dir + "/drivers/vtnet_core/";
    for (const char* function : {"0", "1"}) {
        const std::string pci = base + "." + function;
        // Only a missing .1 is passed over; for a missing .0 the bind is still tried, and its
        // failure printed.
        if (!exists(devices + pci) && std::string(function) == "1") continue;
        if (exists(driver + pci)) continue;
        // Any driver's link counts here, so a function held by another driver stays with it.
        if (exists(devices + pci + "/driver")) continue;
        const auto result =
            core::run_command("echo " + core::shell_quote(pci) + " > " + core::shell_quote(driver + "bind"));
        if (result.status != 0)
            infrastructure::print("WARN: Failed to bind device " + pci + ": " + result.output);
    }
}

void VTDevice::bind_device() {
    DeviceStateManager(*this).bind_device();
}

void set_sysfs_pci_dir_for_tests(const std::string& dir) {
    g_sysfs_pci_dir = dir;
}

}  // namespace kora_installer::utils::device
