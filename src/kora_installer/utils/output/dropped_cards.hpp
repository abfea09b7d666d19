// The cards that a check of the card gate dropped for an error (no PSID, an address of the wrong form, a
// failed reactivation), named in a run's closing lines: what the user asked for never reached them.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "kora_installer/utils/device/device_validation.hpp"

namespace kora_installer::utils::output {

// One "ERROR: Device <address> was not <done>: <reason>" line per card of `rejected` that the run's
// operation concerns (every card when `concerned` is empty), in order. Returns how many were named.
std::size_t report_dropped_cards(const device::RejectedCards& rejected, std::string_view done,
                                 const std::function<bool(const device::VTDevice&)>& concerned = {});

}  // namespace kora_installer::utils::output
