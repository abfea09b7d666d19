// The parallel install of one bundle on every selected card: a drain of every card's boot channel, then per
// card an install thread, a boot-channel monitor and a configuration dump, all supervised once a second
// against one global deadline under an overall progress bar.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kora_installer/utils/core/interrupt.hpp"
#include "kora_installer/utils/device/vt_device_fwd.hpp"

namespace kora_installer::utils::installation {

// The user's interrupt of an install, with what the progress table held once every thread had ended: a
// card that became ready before the interrupt is on record as ready, whatever became of the run after.
struct InstallInterrupted : core::Interrupted {
    struct Card {
        device::VTDevicePtr device;
        bool ready = false;
        std::string reason;  // why a card that is not ready is not, when that is known
    };
    std::vector<Card> cards;  // in the order given
};

// (every card ready, the ready cards in the order given). Every card ends either ready or listed with its
// reason under "Installation is over, ". A card whose boot-channel name is not "tbus" + digits is not
// touched and fails with that reason. The install tool's help text is asked once whether it knows "-k".
// On the user's interrupt, the help probe's included, every started tool is stopped and every thread
// joined before InstallInterrupted is thrown.
std::pair<bool, device::VTDeviceList> install_bundle_orchestration(const device::VTDeviceList& vt_devices,
                                                                   const std::string& image_path,
                                                                   bool deferred = false,
                                                                   std::optional<int> activate = std::nullopt,
                                                                   bool runtime = false);

}  // namespace kora_installer::utils::installation
