#include "kora_installer/utils/output/hw_fault_warning.hpp"

#include <string>

#include "kora_installer/utils/core/constants.hpp"
#include "kora_installer/utils/core/utils.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"

namespace kora_installer::utils::output {

void display_hw_fault_warning(const device::VTDeviceList& vt_devices) {
    device::VTDeviceList faulty;
    for (const auto& device : vt_devices) {
        if (device->hw_3p_switch_faulty()) faulty.push_back(device);
    }
    if (faulty.empty()) return;
    using infrastructure::print;
    const std::string rule(core::CONST_SEPERATOR_LENGTH, '=');
    print("\n" + rule);
    print("3 PORT SWITCH NOT RESPONDING");
    print(rule);
    print("\n[!] The following devices have a 3-Port Switch not responding:");
    for (std::size_t index = 0; index < faulty.size(); ++index) {
        print("      " + std::to_string(index + 1) + ". " + faulty[index]->vt_pci_address() +
              " (PSID: " + core::format_value(faulty[index]->psid()) + ")");
    }
    print(rule);
}

}  // namespace kora_installer::utils::output
