// The operations on cards: discovery and set-up, the property queries, the firmware version reads, the driver
// bind and the 3-port-switch fault scan with its install exit status.
#pragma once

#include "kora_installer/utils/device/device_discovery.hpp"
#include "kora_installer/utils/device/device_properties.hpp"
#include "kora_installer/utils/device/device_state_manager.hpp"
#include "kora_installer/utils/device/firmware_operations.hpp"
#include "kora_installer/utils/device/switch_fault_scan.hpp"
