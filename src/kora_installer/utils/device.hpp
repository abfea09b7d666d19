// The device package in one include: the card vocabularies, the card object, the operations on cards and
// the register reads and the version comparison. The target-key tables and lookups are not part of it; their
// users take them from device_types.hpp or the utilities facade.
#pragma once

#include "kora_installer/utils/device/comparison_analysis.hpp"
#include "kora_installer/utils/device/device_operations.hpp"
#include "kora_installer/utils/device/device_types.hpp"
#include "kora_installer/utils/device/device_validation.hpp"
#include "kora_installer/utils/device/register_access.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
