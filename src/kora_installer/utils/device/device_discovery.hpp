// From the host's PCI listing to the filled card objects: the cards are picked out of the listing by
// their PCI device IDs, then every card is set up on a worker of its own, all at the same time, and a
// card whose set-up failed gets one more attempt.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "kora_installer/utils/core/ordered_map.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/infrastructure/system_operations.hpp"

namespace kora_installer::utils::device {

using infrastructure::PciPdtMap;

// PCI device ID under vendor 1e7a to the card type text.
extern const core::OrderedMap<std::string, std::string> PCI_ID_TO_TYPE;

class DeviceDiscovery {
  public:
    // One card per listing line of a card function, in listing order; the ".1" functions belong to the
    // card at ".0" and are skipped. The cards hold their address and type only.
    static VTDeviceList parse_vt_devices(std::string_view lspci_output);
};

// Fills one card from the tools: its boot-channel function in the listing, its tools' device path, the
// burning tool's query and what follows from it, the pre-install versions, mode, part and serial numbers,
// privileged state and reset capabilities. Every error escapes to the caller.
void setup_device_properties(VTDevice& device, const PciPdtMap& pci_pdt_map, std::string_view lspci_output);

// Runs `setup` for every card at once, one worker per card. Outcomes are taken in the order they finish,
// and a failed card is set up again at once, one time; a card that fails twice is named on the console
// and its error is kept in its log folder. Every error stays inside its worker. When the user's interrupt
// ended a set-up, core::Interrupted is thrown here once every worker has finished.
void setup_devices_in_parallel(const VTDeviceList& devices, const std::function<void(VTDevice&)>& setup);

}  // namespace kora_installer::utils::device
