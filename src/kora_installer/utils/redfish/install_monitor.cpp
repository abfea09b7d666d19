/*
 * Runs one blocking loop in which a cycle reads the BootProgress state, then the POST-code log,
 * hands what is new to the callbacks, tests the ending conditions and only then pauses. Two things
 * live across the cycles: the last state seen, which filters out repeats and becomes the return
 * value, and the PostCodeCursor, which remembers what was already handed out. Judging the reply
 * bodies is left to the install_monitor_state functions.
 */
#include "kora_installer/utils/redfish/install_monitor.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>

#include "kora_installer/utils/core/interrupt.hpp"
#include "kora_installer/utils/infrastructure/log_tree.hpp"
#include "kora_installer/utils/redfish/constants.hpp"
#include "kora_installer/utils/redfish/exceptions.hpp"
#include "kora_installer/utils/redfish/install_monitor_state.hpp"
#include "kora_installer/utils/redfish/inventory_model.hpp"
#include "kora_installer/utils/redfish/ipmi_sol.hpp"

namespace kora_installer::utils::redfish {
namespace {

infrastructure::Logger& log() {
    return infrastructure::get_logger(INSTALL_MONITOR_LOGGER);
}

using Clock = std::chrono::steady_clock;

// The pause between cycles, in short slices, so that the user's Ctrl-C is not held back by it.
void pause(const StopEvent& stop, double seconds) {
    // Bounds a single wait: a pause of 0.25 s becomes waits of about 0.1, 0.1 and 0.05 s, with the
    // interrupt flag looked at before each.
    constexpr double kSlice = 0.1;
    const auto until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (!stop.is_set()) {
        // Tested before the time left, so that even a pause of 0 notices an interrupt.
        if (core::interrupt_requested()) throw core::Interrupted{};
        const double left = std::chrono::duration<double>(until - Clock::now()).count();
        if (left <= 0) return;
        stop.wait(std::min(left, kSlice));
    }
}

bool non_empty(const std::optional<std::string>& text) {
    return text && !text->empty();
}

// Stops the console capture on every way out of the cycles.
struct SolGuard {
    std::unique_ptr<IPMISOL> sol;
    ~SolGuard() {
        if (sol) sol->stop();
    }
};

}  // namespace

std::string follow(RedfishClient& client, const std::string& system_id, const FollowOptions& options) {
    StopEvent own_stop;
    const StopEvent& stop = options.stop_event ? *options.stop_event : own_stop;
    const double poll_s = options.poll_s.value_or(DEFAULT_MONITOR_POLL_S);

    SolGuard console;
    if (options.ipmi) {
        if (!non_empty(options.ipmi_host) || !non_empty(options.ipmi_user) ||
            !non_empty(options.ipmi_password))
            throw std::invalid_argument("ipmi=True requires ipmi_host, ipmi_user and ipmi_password");
        SolOptions sol_options;
        sol_options.out_path = options.out_path;
        auto sol = std::make_unique<IPMISOL>(*options.ipmi_host, *options.ipmi_user, *options.ipmi_password,
                                             std::move(sol_options));
        // The guard receives the object only once start() has returned. If start() throws, the
        // local pointer destroys the object, and its destructor calls stop().
        sol->start();
        console.sol = std::move(sol);
    }

    PostCodeCursor cursor;
    std::optional<Clock::time_point> deadline;
    // The budget starts after the console capture and is tested once per cycle, after both reads.
    // With a budget of 25 s and a poll of 10 s, quick reads begin at about 0, 10, 20 and 30 s, and
    // the time-out is thrown at 30 s.
    if (options.max_wall_s && *options.max_wall_s != 0) {
        deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(*options.max_wall_s));
    }
    const std::string system_path = std::string(REDFISH_ROOT) + "/Systems/" + system_id;
    std::optional<std::string> last_state;

    while (!stop.is_set()) {
        std::optional<std::string> state;
        // A failure caught here leaves `state` absent and the POST codes are still read in this
        // cycle; an exception of another type ends follow().
        try {
            const Response reply = client.get(system_path);
            state = boot_progress_state(reply.json_object(), source_of(reply));
        } catch (const RedfishHTTPError& error) {
            log().warning("BootProgress GET failed: {} \u2014 retrying after poll", error.what());
        } catch (const RedfishConnectionError& error) {
            log().warning("BootProgress GET failed: {} \u2014 retrying after poll", error.what());
        }
        // An absent state does not clear last_state, so the same state seen before and after a
        // failed read is reported once.
        if (state && state != last_state) {
            log().debug("BootProgress.LastState = {}", escaped_peer_text(*state));
            if (options.on_boot_progress) options.on_boot_progress(*state);
            last_state = state;
        }

        // Stays empty when the read fails; the cursor then returns nothing and keeps its place.
        Json entries = Json::array();
        try {
            const Response reply = client.get(system_path + "/LogServices/PostCodes/Entries");
            entries = post_code_entries(reply.json_object(), source_of(reply));
        } catch (const RedfishHTTPError& error) {
            log().warning("PostCodes GET failed: {} \u2014 retrying after poll", error.what());
        } catch (const RedfishConnectionError& error) {
            log().warning("PostCodes GET failed: {} \u2014 retrying after poll", error.what());
        }
        for (const Json& entry : cursor.new_entries(entries)) {
            const auto id = entry.find("Id");
            log().debug("PostCode {}: {}", escaped_peer_text(id != entry.end() ? value_text(*id) : "None"),
                        escaped_peer_text(post_code_message(entry)));
            if (options.on_post_code) options.on_post_code(entry);
        }
        // Also runs after failed reads, and before the ending tests, so the final cycle gets its
        // call too.
        if (options.on_poll) options.on_poll();

        // Tested before the deadline: reaching the terminal state in the very cycle that uses up
        // the budget is a normal return.
        if (options.terminate_on_osrunning && last_state == BOOT_PROGRESS_TERMINAL) break;
        // A stop set during the cycle, by a callback for instance, wins over the time-out.
        if (deadline && Clock::now() >= *deadline && !stop.is_set())
            throw TaskTimeout(monitor_timeout_text(*options.max_wall_s, last_state));
        pause(stop, poll_s);
    }
    return last_state.value_or("");
}

}  // namespace kora_installer::utils::redfish
