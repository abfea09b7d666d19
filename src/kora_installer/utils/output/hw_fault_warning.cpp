/*
 * Picks out the cards that report a faulty 3-port switch and prints them as one framed block on
 * the console.
 */
#include "kora_installer/utils/output/hw_fault_warning.hpp"

#include <string>

#include "kora_installer/utils/core/constants.hpp"
#include "kora_installer/utils/core/utils.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/output/report_console.hpp"

namespace kora_installer::utils::output {

void display_hw_fault_warning(const device::VTDeviceList& vt_devices) {
    device::VTDeviceList faulty;
    for (const auto& device : vt_devices) {
        if (device->hw_3p_switch_faulty()) faulty.push_back(device);
    }
    // Leaving before the first rule is printed keeps a run without flagged cards from showing an
    // empty frame.
    if (faulty.empty()) return;
    print("\n" + EQUALS_RULE);
    print("3 PORT SWITCH NOT RESPONDING");
    print(EQUALS_RULE);
    print("\n[!] The following devices have a 3-Port Switch not responding:");
    // The number counts flagged cards, not positions in the full list: if only the second and
    // fourth cards are flagged, they print as 1 and 2.
    for (std::size_t index = 0; index < faulty.size(); ++index) {
        print(ConsoleLine("      " + std::to_string(index + 1) + ". ")
                  .foreign(faulty[index]->vt_pci_address())
                  .add(" (PSID: ")
                  .foreign(core::format_value(faulty[index]->psid()))
                  .add(")"));
    }
    print(EQUALS_RULE);
}

}  // namespace kora_installer::utils::output
