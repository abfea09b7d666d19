// The utilities package in one include: the card utilities and the card gate under the names the driver
// calls them by.
#pragma once

#include "kora_installer/utils/device/device_validation.hpp"
#include "kora_installer/utils/vt_utils.hpp"

namespace kora_installer::utils {

using device::check_vt_devices_prerequisites;
using device::check_vt_tbus_devices;
using device::filter_devices_by_device;
using device::filter_devices_by_opn;
using device::filter_devices_by_psid;
using device::filter_excluded_devices;
using device::filter_excluded_devices_by_pdt_path;
using device::filter_excluded_devices_by_tbus;
using device::filter_nic_mode_devices;
using device::filter_splitcard_duplicate_devices;
using device::verify_device_fw_state;
// The name other callers know the split-card filter by; the same function.
inline constexpr auto& filter_sd_duplicate_devices = device::filter_splitcard_duplicate_devices;

}  // namespace kora_installer::utils
