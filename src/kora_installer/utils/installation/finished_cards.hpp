// The supervisor's count of the cards of an install run that have finished, as the overall bar shows it:
// each card counts once, ready or not, and a ready one gets its done line, numbered by its place in the
// count.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kora_installer/utils/device/vt_device_fwd.hpp"

namespace kora_installer::utils::installation {

class InstallProgress;

struct FinishedCard {
    device::VTDevicePtr device;
    std::optional<std::string> done_line;  // "N/M done: Device <address> is ready", for a ready card
};

// The cards of `cards`, in order, whose entries show them finished and that `counted` does not hold yet;
// each is added to `counted`. `total` is the number of cards of the run, M of the done lines.
std::vector<FinishedCard> count_finished_cards(const device::VTDeviceList& cards, std::size_t total,
                                               InstallProgress& progress,
                                               std::set<const device::VTDevice*>& counted);

}  // namespace kora_installer::utils::installation
