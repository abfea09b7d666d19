// How a Redfish task's resource is read: where a handle points, which states end the polling, what
// counts as success, and why a task failed. Pure functions over the task's JSON; the polling itself is
// task_waiter.hpp.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "kora_installer/utils/redfish/exceptions.hpp"
#include "kora_installer/utils/redfish/json_text.hpp"

namespace kora_installer::utils::redfish {

inline constexpr std::array<std::string_view, 4> TERMINAL_TASK_STATES = {"Completed", "Exception", "Killed",
                                                                         "Cancelled"};
bool is_terminal_task_state(const std::optional<std::string>& state);

// An absolute http(s) address or a path beginning with "/" stays as it is; anything else is a bare task
// id under the TaskService.
std::string coerce_task_handle(std::string_view handle);

// The members the waiter reads. A text member that holds another JSON value keeps that value's JSON
// text; a number that is not one leaves the percent absent.
struct TaskView {
    std::optional<std::string> state;   // "TaskState"
    std::optional<std::string> status;  // "TaskStatus"
    std::optional<Json> percent;        // "PercentComplete", a number; absent when missing or null
};
TaskView read_task(const Json& task);

// Completed, TaskStatus "OK", and PercentComplete missing, null or 100.
bool is_task_success(const Json& task);

// The failure of a task that ended without success, classified from its Messages: a known failure id
// anywhere wins, then the background-copy hint, then the last message (id "Unknown"), then the state.
TaskFailed classify_task_failure(const Json& task, const std::string& task_id);

// The TaskTimeout text for a task still at `view` when `timeout_s` ran out.
std::string task_timeout_text(const std::string& task_id, const TaskView& view, double timeout_s);

// A percent as it is printed: its JSON number text ("40", "40.5"), "None" when absent.
std::string percent_text(const std::optional<Json>& percent);

}  // namespace kora_installer::utils::redfish
