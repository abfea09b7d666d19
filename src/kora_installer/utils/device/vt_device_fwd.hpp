// How the rest of the program holds card objects, without pulling in the card object itself. A card is
// one object for the whole run, shared by handle; lists of handles may grow and shrink while every card
// stays where it is, so pointers to a card and tables keyed by its address stay valid.
#pragma once

#include <memory>
#include <vector>

namespace kora_installer::utils::device {

class VTDevice;
using VTDevicePtr = std::shared_ptr<VTDevice>;
using VTDeviceList = std::vector<VTDevicePtr>;

}  // namespace kora_installer::utils::device
