/*
 * Walks the rejected cards once, printing an error line for each one the filter lets through and
 * counting those lines for the caller.
 */
#include "kora_installer/utils/output/dropped_cards.hpp"

#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"

namespace kora_installer::utils::output {

std::size_t report_dropped_cards(const device::RejectedCards& rejected, std::string_view done,
                                 const std::function<bool(const device::VTDevice&)>& concerned) {
    std::size_t count = 0;
    for (const auto& [card, reason] : rejected) {
        // An empty std::function converts to false, so the filter is tested before it is called;
        // calling an empty one would throw std::bad_function_call.
        if (concerned && !concerned(*card)) continue;
        infrastructure::print(infrastructure::ConsoleLine("ERROR: Device ")
                                  .foreign(card->vt_pci_address())
                                  .add(" was not ")
                                  .add(done)
                                  .add(": ")
                                  .foreign(reason));
        ++count;
    }
    return count;
}

}  // namespace kora_installer::utils::output
