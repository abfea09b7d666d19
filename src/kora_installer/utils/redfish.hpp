// The Redfish package in one include: what the rest of the program takes from the out-of-band side. The
// error tree (RedfishError and its kinds, the ISO pre-flight kinds PreflightError, FileTooLargeError,
// CIDATALabelMissingError, RemoteHeadUnreachableError and LocalIsoMissingError among them), the
// connection and run records (BMCConnectionConfig, ISOConfig, PLDMConfig), the client of one BMC
// (RedfishClient) and the inventory walk (Inventory, discover). The modules inside the package include
// each other's headers directly; the task waiter, the version gate, the eject strategy, the file server,
// the console capture, the PLDM and ISO drivers and the installation monitor are taken from their own
// headers. A header cannot re-export a subset, so the other names of these headers (the constants,
// StaleMediaEjectFailed, the pre-flight checks) are visible here too.
#pragma once

#include "kora_installer/utils/redfish/client.hpp"
#include "kora_installer/utils/redfish/config.hpp"
#include "kora_installer/utils/redfish/exceptions.hpp"
#include "kora_installer/utils/redfish/inventory.hpp"
#include "kora_installer/utils/redfish/iso_preflights.hpp"
