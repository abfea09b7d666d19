// The report that closes an install: the cards counted by outcome, then listed by outcome with the
// components at fault. The grouping is the comparison summary's, the one the results document uses too.
#pragma once

#include "kora_installer/utils/device/comparison_analysis.hpp"
#include "kora_installer/utils/device/vt_device_fwd.hpp"

namespace kora_installer::utils::output {

// `comparison_results` are the verified cards, `failed_devices` the cards whose install failed, each
// named with its failure reason when a check rejected it; a card belongs to one of the two lists only.
void display_verification_summary(const device::DeviceComparisonResults& comparison_results,
                                  const device::VTDeviceList& failed_devices = {});

}  // namespace kora_installer::utils::output
