// The out-of-band mode: a card's BMC driven over Redfish instead of any card in the host.
#pragma once

#include "kora_installer/cli/args.hpp"
#include "kora_installer/cli/redfish_reports.hpp"

namespace kora_installer {

// Ends the run with status 1 when any BMC refused the credentials; they are shared by every target.
void _abort_on_auth_failure(const cli::RedfishRecords& discovery_results);

// Inventory, PLDM staging and ISO install over the BMC; always ends the process.
[[noreturn]] void run_redfish_mode(const cli::Args& args);

}  // namespace kora_installer
