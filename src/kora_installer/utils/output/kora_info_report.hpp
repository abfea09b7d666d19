// The --show-kora-info console report: per card the Kora component information of its MIDV register, in
// fixed sections, then a one-line summary of how many cards could be read.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "kora_installer/utils/core/ordered_map.hpp"
#include "kora_installer/utils/device/register_access.hpp"
#include "kora_installer/utils/device/vt_device_fwd.hpp"

namespace kora_installer::utils::output {

// Card PCI address to its register read, failed reads included, in card order.
using DeviceMidvData = core::OrderedMap<std::string, device::MidvReadResult>;
using MidvReader = std::function<device::MidvReadResult(const device::VTDevice&)>;

inline constexpr std::size_t PRIMARY_WIDTH = 15;
inline constexpr std::size_t SECONDARY_WIDTH = 13;

// Reads every card with `read_midv` (the register read by default), which prints its own failure lines,
// and prints each card's document. Returns the reads and the number of cards that gave a document (an
// empty one, or one whose printing failed, included).
std::pair<DeviceMidvData, int> display_kora_information(const device::VTDeviceList& devices,
                                                        const MidvReader& read_midv = {});

// One card's block. A document that cannot be shown as sections (a section that must be a mapping and is
// not) ends the block with an error line and the whole document as JSON; nothing escapes.
void _display_midv_data(const device::MidvDocument& midv_data, const device::VTDevice& device);

}  // namespace kora_installer::utils::output
