// The per-card tables that follow an install: each component's version before the upgrade, its target in
// the bundle and its version after the upgrade (running, and pending when the card has any), the
// post-upgrade cells coloured by whether they match the target.
#pragma once

#include "kora_installer/utils/device/comparison_analysis.hpp"

namespace kora_installer::utils::output {

// `runtime_mode` only turns a matching pending cell green instead of yellow.
void display_verification_results(const device::DeviceComparisonResults& comparison_results,
                                  bool runtime_mode = false);

}  // namespace kora_installer::utils::output
