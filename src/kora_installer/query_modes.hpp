// The modes of the bundle family that only report: running firmware, Kora information, configuration
// changes and the comparison with a bundle's targets.
#pragma once

#include "kora_installer/bundle_family.hpp"
#include "kora_installer/cli/args.hpp"

namespace kora_installer {

// True when the options name one of the report modes that can run on this selection.
bool is_query_mode(const cli::Args& args, const BundleSelection& selection);

// Runs the first report mode whose condition holds and ends the run with its status.
[[noreturn]] void run_query_mode(const cli::Args& args, const BundleSelection& selection);

}  // namespace kora_installer
