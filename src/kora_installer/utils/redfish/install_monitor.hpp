// Follows an installation from the outside once the card has been reset: polls the system's
// BootProgress state and the POST-code log, reports each change of state and each new POST code through
// callbacks, and returns when the caller's stop event is set, when the state reaches OSRunning (if asked
// to stop there), or throws TaskTimeout when its wall-clock budget runs out. Error answers and transport
// failures of either read are only warnings: the next poll comes after the normal pause. It can also
// capture the serial console over IPMI while it polls.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kora_installer/utils/redfish/client.hpp"
#include "kora_installer/utils/redfish/json_text.hpp"
#include "kora_installer/utils/redfish/stop_event.hpp"

namespace kora_installer::utils::redfish {

inline constexpr std::string_view INSTALL_MONITOR_LOGGER = "kora_installer.utils.redfish.install_monitor";

struct FollowOptions {
    std::optional<double> poll_s{};  // absent: DEFAULT_MONITOR_POLL_S; 0: no pause
    bool ipmi = false;
    std::optional<std::string> ipmi_host{};
    std::optional<std::string> ipmi_user{};
    std::optional<std::string> ipmi_password{};
    std::optional<std::string> out_path{};  // the console capture file
    StopEvent* stop_event = nullptr;        // absent: one of the monitor's own, which nobody can set
    std::function<void(const std::string&)> on_boot_progress = nullptr;
    std::function<void(const Json&)> on_post_code = nullptr;
    std::function<void()> on_poll = nullptr;
    std::optional<double> max_wall_s{};  // absent or 0: no budget
    bool terminate_on_osrunning = true;
};

// Blocks the calling thread; the callbacks run on it, inside the poll cycle, and a callback that throws
// ends the call with its error. Returns the last observed state ("" when none). `ipmi` without host,
// user and password throws std::invalid_argument before anything starts. The user's interrupt during
// a pause throws core::Interrupted; the console capture is stopped on every way out.
std::string follow(RedfishClient& client, const std::string& system_id, const FollowOptions& options = {});

}  // namespace kora_installer::utils::redfish
