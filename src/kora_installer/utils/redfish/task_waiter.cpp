/*
 * Polls one task until it reaches a terminal state or its time budget is spent. Each round reads
 * the task, logs a change, reports progress, and only then decides whether to return, throw or
 * pause. The meaning of the JSON is left to the task outcome functions; the loop keeps just the
 * deadline and the last logged values.
 */
#include "kora_installer/utils/redfish/task_waiter.hpp"

#include <chrono>
#include <exception>

#include "kora_installer/utils/core/interrupt.hpp"
#include "kora_installer/utils/infrastructure/log_tree.hpp"
#include "kora_installer/utils/redfish/exceptions.hpp"
#include "kora_installer/utils/redfish/inventory_model.hpp"
#include "kora_installer/utils/redfish/task_outcome.hpp"

namespace kora_installer::utils::redfish {
namespace {

infrastructure::Logger& log() {
    return infrastructure::get_logger(TASK_WAITER_LOGGER);
}

double monotonic_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string plain(const std::optional<std::string>& text) {
    return text ? escaped_peer_text(*text) : "None";
}

}  // namespace

Json TaskWaiter::wait(RedfishClient& client, std::string_view handle, double timeout_s,
                      const TaskWaitOptions& options) {
    const auto path = coerce_task_handle(handle);
    // The task's id names it in every log line and error of this wait.
    const auto task_id = id_from_odata(path);
    const double start = monotonic_s();
    const double deadline = start + timeout_s;
    // The first poll logs as soon as either value is present.
    std::optional<Json> logged_percent;
    std::optional<std::string> logged_state;

    for (;;) {
        auto task = client.get(path).json_object();
        const auto view = read_task(task);
        // The status is printed but not compared, so a change of status alone writes no line.
        if (view.percent != logged_percent || view.state != logged_state) {
            log().debug("task {}: state={} status={} percent={}", escaped_peer_text(task_id),
                        plain(view.state), plain(view.status), percent_text(view.percent));
            logged_percent = view.percent;
            logged_state = view.state;
        }
        if (options.on_progress) {
            // Progress is only display: a standard exception from the callback is logged and the
            // wait goes on.
            try {
                options.on_progress(view.percent, view.state, monotonic_s() - start);
            } catch (const std::exception& error) {
                log().debug("on_progress callback raised: {}", error.what());
            }
        }
        // Tested before the deadline, so a task found finished by a late poll still counts as
        // finished.
        if (is_terminal_task_state(view.state)) {
            if (is_task_success(task)) return task;
            throw classify_task_failure(task, task_id);
        }
        // The pause is not cut to the time left: with a 10 s budget, 4 s pauses and instant
        // replies, polls fall at 0, 4, 8 and 12 s, and the last one throws.
        if (monotonic_s() >= deadline) throw TaskTimeout(task_timeout_text(task_id, view, timeout_s));
        core::sleep_unless_interrupted(options.poll_s);
    }
}

}  // namespace kora_installer::utils::redfish
