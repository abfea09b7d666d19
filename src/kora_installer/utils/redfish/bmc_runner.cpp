// The frame the three out-of-band entries share: the host list, one connection record per host, and the
// runner that calls a per-BMC flow once per target and hands the records back in completion order.
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "kora_installer/utils/infrastructure/log_tree.hpp"
#include "kora_installer/utils/redfish/redfish_orchestration.hpp"
#include "kora_installer/utils/redfish/task_progress.hpp"

namespace kora_installer::utils::redfish {
namespace {

infrastructure::Logger& logger() {
    return infrastructure::get_logger(ORCHESTRATION_LOGGER);
}

// Any other status, including the "?" used for a record without one, gets the failure mark.
std::string status_marker(const std::string& status) {
    if (status == "success") return "[V]";
    if (status == "skipped") return "[-]";
    return "[X]";
}

// One worker's outcome: exactly one of record and stop is set. The index leads back to the
// connection, because arrival order does not tell which host finished.
struct Finished {
    std::size_t index;
    std::optional<BmcRunResult> record;
    std::exception_ptr stop;  // an interrupt or exit request, carried to the calling thread
};

}  // namespace

// An absent option throws, while a list that is present but empty is returned as it is.
std::vector<std::string> host_list(const cli::Args& args) {
    if (!args.dpu_bmc) throw std::invalid_argument("dpu_bmc is required");
    return *args.dpu_bmc;
}

// Fields not assigned here, such as port, verify and timeout, keep the defaults of
// BMCConnectionConfig.
BMCConnectionConfig _build_connection(const cli::Args& args, const std::string& host) {
    if (!args.bmc_password) throw std::invalid_argument("bmc_password is required");
    BMCConnectionConfig conn;
    conn.host = host;
    conn.user = args.bmc_user;
    conn.password = *args.bmc_password;
    conn.log_json = _redfish_json_log_path(host);
    return conn;
}

BmcRunResult bmc_run_record(const std::string& host, const std::string& status, Json error) {
    BmcRunResult record = Json::object();
    record["dpu_bmc"] = host;
    record["status"] = status;
    record["error"] = std::move(error);
    return record;
}

// func runs on n threads at once, so whatever it shares between targets must be thread-safe. A
// std::exception becomes a "failed" record and leaves the other targets running; anything else
// thrown ends the call, but only after every worker has finished. An empty list starts no worker
// and returns no records.
BmcRunResults _run_parallel(const BmcFlow& func, const std::vector<BMCConnectionConfig>& connections) {
    BmcRunResults results;
    const std::size_t n = connections.size();
    // A single target runs on the calling thread without a progress bar, so a stop request simply
    // propagates from func.
    if (n == 1) {
        try {
            results.push_back(func(connections[0]));
        } catch (const std::exception& error) {
            logger().error("[{}] unexpected error: {}", connections[0].host, error.what());
            results.push_back(bmc_run_record(connections[0].host, "failed", error.what()));
        }
        return results;
    }

    infrastructure::ProgressBar bar({static_cast<double>(n), fmt::format("{:>4} BMC target(s)", n), "",
                                     infrastructure::ProgressRight::count_with_unit});
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Finished> finished;
    std::vector<std::thread> workers;
    workers.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The loop variable is copied because it moves on while the worker runs; the rest is
        // borrowed from this frame, which the joins below keep alive long enough.
        workers.emplace_back([&, i] {
            Finished done{i, std::nullopt, nullptr};
            try {
                done.record = func(connections[i]);
            } catch (const std::exception& error) {
                logger().error("[{}] unexpected error: {}", connections[i].host, error.what());
                done.record = bmc_run_record(connections[i].host, "failed", error.what());
            } catch (...) {
                // An exception that left the thread function would call std::terminate, so it is
                // stored for the caller.
                done.stop = std::current_exception();
            }
            {
                std::lock_guard lock(mutex);
                finished.push_back(std::move(done));
            }
            changed.notify_one();
        });
    }
    std::exception_ptr stop;
    // Counting to n works because each worker queues exactly one entry, whether func returned or
    // threw.
    for (std::size_t taken = 0; taken < n; ++taken) {
        Finished done;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return !finished.empty(); });
            done = std::move(finished.front());
            finished.pop_front();
        }
        if (done.stop) {
            // The first stop wins, and draining goes on. Stops add no record, so with three
            // targets and one stop the last line reads "2/3 done".
            if (!stop) stop = done.stop;
            continue;
        }
        results.push_back(std::move(*done.record));
        const auto& record = results.back();
        const std::string status = record.contains("status") && record["status"].is_string()
                                       ? record["status"].get<std::string>()
                                       : std::string("?");
        bar.print_above(fmt::format("{}/{} done: {} \u2014 {} {}", results.size(), n,
                                    connections[done.index].host, status_marker(status), status));
        bar.set_count(static_cast<double>(results.size()));
    }
    // A worker may still be inside notify_one after its entry was taken, so the mutex and
    // condition variable must outlive it.
    for (auto& worker : workers) worker.join();
    bar.close();
    if (stop) std::rethrow_exception(stop);
    return results;
}

}  // namespace kora_installer::utils::redfish
