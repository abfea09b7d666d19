// The core package in one include: the command runner, the shared constants and the value, version and
// tool-version helpers. The core package includes nothing from the rest of the program, so any module
// can include it without a cycle. The Redfish modules read their REDFISH_ constants and
// MISOC_LIMITED_SUPPORT_VERSION from constants.hpp directly; a header cannot re-export a subset, so
// they are visible here too.
#pragma once

#include "kora_installer/utils/core/commands.hpp"
#include "kora_installer/utils/core/constants.hpp"
#include "kora_installer/utils/core/utils.hpp"
