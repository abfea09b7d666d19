// Follows one Redfish task to its end: the one place where the program polls a task. Success returns the
// final task resource; a task that ends otherwise throws TaskFailed, one that outlives its budget
// TaskTimeout. Read failures of the client pass as they are; the waiter retries nothing itself.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kora_installer/utils/redfish/client.hpp"
#include "kora_installer/utils/redfish/constants.hpp"
#include "kora_installer/utils/redfish/json_text.hpp"

namespace kora_installer::utils::redfish {

inline constexpr std::string_view TASK_WAITER_LOGGER = "kora_installer.utils.redfish.task_waiter";

// Display only: (percent, state, seconds since the wait began), called on every poll. The percent is the
// JSON number as read, so a display can tell 40 from 40.0.
using TaskProgress = std::function<void(const std::optional<Json>& percent,
                                        const std::optional<std::string>& state, double elapsed_s)>;

struct TaskWaitOptions {
    double poll_s = DEFAULT_TASK_POLL_S;  // pause between two polls
    TaskProgress on_progress = nullptr;
};

class TaskWaiter;
// The waiter's operation as a value, so a driver can be given another with the same arguments.
using TaskWaitFn = std::function<Json(RedfishClient&, std::string_view, double, const TaskWaitOptions&)>;

class TaskWaiter {
  public:
    // `handle` is what the BMC answered (absolute address, path or bare id); `timeout_s` is measured on
    // the monotonic clock from the start of the wait and tested after each poll, so at least one poll is
    // made and a poll in flight is never cut short. A body that is not a JSON object throws
    // RedfishResponseError; the user's interrupt during a pause throws core::Interrupted.
    static Json wait(RedfishClient& client, std::string_view handle, double timeout_s,
                     const TaskWaitOptions& options = {});
};

}  // namespace kora_installer::utils::redfish
