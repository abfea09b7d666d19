// The parallel install of one bundle on every selected card: a drain of every card's boot channel, then per
// card an install thread, a boot-channel monitor and a configuration dump, all supervised once a second
// against one global deadline under an overall progress bar.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "kora_installer/utils/device/vt_device_fwd.hpp"

namespace kora_installer::utils::installation {

// (every card ready, the ready cards in the order given). Every card ends either ready or listed with its
// reason under "Installation is over, ". A card whose boot-channel name is not "tbus" + digits is not
// touched and fails with that reason. The install tool's help text is asked once whether it knows "-k".
// On the user's interrupt every started tool is stopped and every
// thread joined before core::Interrupted is thrown.
std::pair<bool, device::VTDeviceList> install_bundle_orchestration(const device::VTDeviceList& vt_devices,
                                                                   const std::string& image_path,
                                                                   bool deferred = false,
                                                                   std::optional<int> activate = std::nullopt,
                                                                   bool runtime = false);

}  // namespace kora_installer::utils::installation
