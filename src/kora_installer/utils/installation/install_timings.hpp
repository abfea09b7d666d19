// Every wait of an install run in one record: the tool's time-out, the looks at the card's progress, the
// boot-channel polls, the supervision and the global deadline. The program always runs with the defaults;
// only tests replace them, through the one setter below, to run a whole install in seconds.
#pragma once

#include <string>

#include "kora_installer/utils/core/constants.hpp"

namespace kora_installer::utils::installation {

struct InstallTimings {
    double tool_timeout = core::BUNDLE_INSTALL_TIMEOUT;  // one install-tool run
    double ready_check_interval = 5.0;                   // how often the runner looks at the monitor's flag
    double read_wait = 0.1;                              // longest wait for the tool's output per pass
    double stop_grace = 2.0;                             // SIGTERM to SIGKILL
    double kill_wait = 1.0;                              // SIGKILL to leaving a tool that does not end
    double final_output_limit = 5.0;                     // reading what a tool that ended still wrote
    double stopped_output_limit = 2.0;                   // the same after the runner stopped the tool
    double monitor_timeout = core::TIME_FOR_DEVICE_TO_BOOT;
    double monitor_poll = 0.25;
    double misc_read_limit = 120.0;      // one read of a boot channel's misc buffer
    double retry_watch_timeout = 120.0;  // the watch after the tool timed out and the card was reset
    double pause_before_rebind = 2.0;
    double pause_after_ready_in_log = 3.0;
    double supervision_interval = 1.0;
    double deadline_margin = 120.0;  // beyond monitor_timeout, for the whole pipeline
};

const InstallTimings& install_timings();

// A number of seconds as the status lines show it: "5000" for a whole number, "0.5" otherwise.
std::string seconds_text(double seconds);

// For tests: the waits of every install from then on.
void set_install_timings_for_tests(const InstallTimings& timings);

}  // namespace kora_installer::utils::installation
