// The installation package in one include: the activation-only flow and the per-card configuration files.
// The lock, the serial-console clean-up and the install-tool probe are taken from process_utils.hpp.
#pragma once

#include "kora_installer/utils/installation/activation_flow.hpp"
#include "kora_installer/utils/installation/config_processor.hpp"
#include "kora_installer/utils/installation/installation_orchestrator.hpp"
