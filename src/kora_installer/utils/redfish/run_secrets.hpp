// The secrets a command line hands the run: the BMC password with its Basic authorization value, and the
// user information of an --iso address or of a --dpu-bmc target. A client and an install register them only
// while they work, but the reports and result documents that quote a BMC's errors are written after the
// client that met them has closed; so the run keeps them registered until the process ends.
#pragma once

#include "kora_installer/cli/args.hpp"

namespace kora_installer::utils::redfish {

// Call once, as soon as the options are parsed: before the option checks, whose messages quote values.
void register_run_secrets(const cli::Args& args);

}  // namespace kora_installer::utils::redfish
