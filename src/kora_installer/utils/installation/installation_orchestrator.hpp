// The install of a bundle on the selected cards: the install-tool runner, the per-card install thread,
// the boot-channel monitor with its ready lines, the parallel pipeline and the verification afterwards.
#pragma once

#include "kora_installer/utils/installation/activation_flow.hpp"
#include "kora_installer/utils/installation/boot_channel_monitor.hpp"
#include "kora_installer/utils/installation/install_pipeline.hpp"
#include "kora_installer/utils/installation/install_progress.hpp"
#include "kora_installer/utils/installation/install_thread.hpp"
#include "kora_installer/utils/installation/install_timings.hpp"
#include "kora_installer/utils/installation/install_tool_runner.hpp"
#include "kora_installer/utils/installation/post_install_verification.hpp"
#include "kora_installer/utils/installation/ready_lines.hpp"
