// The in-band NIC firmware update of a run with --pldm and no --dpu-bmc: the VT4 cards in NIC mode get the
// NIC image of the package burned into their pending slot.
#pragma once

#include "kora_installer/cli/args.hpp"

namespace kora_installer {

// Finds and narrows the cards, burns the NIC-mode ones and ends the run with the update's status. A
// DPU-mode card is named and left alone: its firmware is staged over its BMC. Never returns.
[[noreturn]] void run_pldm_nic_mode(const cli::Args& args);

}  // namespace kora_installer
