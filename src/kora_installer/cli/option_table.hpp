// The option table of kora-installer: every option with its kind, placeholder and help text, in the
// order in which the help page shows them, and the help layout.
#pragma once

#include "kora_installer/cli/option_spec.hpp"

namespace kora_installer::cli {

const ParserSpec& option_table();

}  // namespace kora_installer::cli
