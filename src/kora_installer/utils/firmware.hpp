// The firmware package: per-card firmware version records, the bundle's target versions and the NIC
// image extraction from a PLDM package, for users that take them from the package as a whole.
#pragma once

#include "kora_installer/utils/firmware/bundle_version_extraction.hpp"
#include "kora_installer/utils/firmware/firmware_manager.hpp"
#include "kora_installer/utils/firmware/pldm_parser.hpp"
#include "kora_installer/utils/firmware/target_fw_versions.hpp"
