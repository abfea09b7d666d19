// The infrastructure package in one include: the run log and console tee, the boot-channel log
// de-duplicator, the boot-channel and tools-service operations and the host package inventory.
#pragma once

#include "kora_installer/utils/infrastructure/host_packages.hpp"
#include "kora_installer/utils/infrastructure/logging_utils.hpp"
#include "kora_installer/utils/infrastructure/misc_logger.hpp"
#include "kora_installer/utils/infrastructure/system_operations.hpp"
