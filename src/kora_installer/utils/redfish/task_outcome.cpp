/*
 * Turns the JSON of a Redfish task into decisions: where to poll, whether the task has ended,
 * whether it succeeded and which error describes its failure. Nothing is fetched or remembered
 * here, so each answer depends on the arguments alone. The success test and the failure
 * classification both read the state through the same view, which keeps them in step with what the
 * polling loop sees. Classification does not check for success itself: it builds a failure from
 * whatever task it is given, so the caller must have ruled success out first.
 */
#include "kora_installer/utils/redfish/task_outcome.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/redfish/constants.hpp"

namespace kora_installer::utils::redfish {
namespace {

constexpr std::string_view kTasksPath = "/redfish/v1/TaskService/Tasks/";

// A missing member and a JSON null are both absent. Any other non-string value becomes its JSON
// text, so a TaskState of 3 reads as "3", which matches no terminal state and lets the polling go
// on.
std::optional<std::string> text_member(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    return dump_json(*it);
}

// Messages with their texts; entries that are not objects are read as empty messages, as a BMC that
// sends them has told us nothing.
struct Message {
    std::string id;
    std::optional<std::string> text;  // Message, else Resolution, when non-empty
};

// Keeps one entry per array element, even for an element that is no object, so the last entry here
// is the last one the BMC sent. A Messages value that is not an array counts as no messages.
std::vector<Message> messages_of(const Json& task) {
    std::vector<Message> out;
    const auto it = task.find("Messages");
    if (it == task.end() || !it->is_array()) return out;
    for (const auto& entry : *it) {
        Message message;
        if (entry.is_object()) {
            message.id = text_member(entry, "MessageId").value_or("");
            for (const auto* key : {"Message", "Resolution"}) {
                auto value = text_member(entry, key);
                if (value && !value->empty()) {
                    message.text = std::move(value);
                    break;
                }
            }
        }
        out.push_back(std::move(message));
    }
    return out;
}

}  // namespace

bool is_terminal_task_state(const std::optional<std::string>& state) {
    return state && std::find(TERMINAL_TASK_STATES.begin(), TERMINAL_TASK_STATES.end(), *state) !=
                        TERMINAL_TASK_STATES.end();
}

// The bare id "42" becomes "/redfish/v1/TaskService/Tasks/42".
std::string coerce_task_handle(std::string_view handle) {
    if (core::starts_with(handle, "http://") || core::starts_with(handle, "https://") ||
        core::starts_with(handle, "/"))
        return std::string(handle);
    return std::string(kTasksPath) + std::string(handle);
}

TaskView read_task(const Json& task) {
    TaskView view{text_member(task, "TaskState"), text_member(task, "TaskStatus"), std::nullopt};
    if (const auto it = task.find("PercentComplete"); it != task.end() && it->is_number()) view.percent = *it;
    return view;
}

bool is_task_success(const Json& task) {
    const auto view = read_task(task);
    if (view.state != "Completed" || view.status != "OK") return false;
    // Read from the task again, because the view drops a percent that is not a number and would
    // make it look missing. A string "100" therefore fails here, while a number 100 or 100.0
    // passes.
    const auto it = task.find("PercentComplete");
    if (it == task.end() || it->is_null()) return true;
    return it->is_number() && it->get<double>() == 100.0;
}

TaskFailed classify_task_failure(const Json& task, const std::string& task_id) {
    const auto messages = messages_of(task);
    for (const auto& message : messages) {
        if (is_known_failure_message_id(message.id))
            return TaskFailed(task_id, message.id, message.text.value_or(""));
    }
    // A second pass, not a second test in the first loop: a known id in the last message must win
    // over a hint in the first.
    for (const auto& message : messages) {
        if (message.text && core::contains(*message.text, WAIT_FOR_BACKGROUND_COPY_HINT))
            return TaskFailed(task_id, message.id.empty() ? "TransientBackgroundCopy" : message.id,
                              *message.text);
    }
    const auto view = read_task(task);
    // The last message may have no text; the state and status are then the only details the error
    // carries.
    if (!messages.empty()) {
        return TaskFailed(
            task_id, "Unknown",
            fmt::format("{} (TaskState={}, TaskStatus={})", messages.back().text.value_or("no message"),
                        repr(view.state), repr(view.status)));
    }
    return TaskFailed(task_id, "Unknown", "task ended in TaskState=" + repr(view.state));
}

std::string percent_text(const std::optional<Json>& percent) {
    return percent ? dump_json(*percent) : "None";
}

std::string task_timeout_text(const std::string& task_id, const TaskView& view, double timeout_s) {
    return fmt::format(
        "task {} still {}/{} at {} after {:.0f}s \u2014 the BMC task may still be running; check with "
        "`kora-installer --dpu-bmc <h> --show-running-fw` before retrying",
        escaped_peer_text(task_id), repr(view.state), repr(view.status),
        view.percent ? percent_text(view.percent) + "%" : "?", timeout_s);
}

}  // namespace kora_installer::utils::redfish
