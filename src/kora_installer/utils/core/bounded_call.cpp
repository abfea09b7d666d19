#include "kora_installer/utils/core/bounded_call.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "kora_installer/utils/core/interrupt.hpp"

namespace kora_installer::utils::core {
namespace {

using Clock = std::chrono::steady_clock;

struct Call {
    std::atomic<bool> done{false};
    CommandResult result;  // written before `done`, read only after it
};

std::mutex calls_mutex;

// Never destroyed: a caller may still look at it while the process ends.
std::map<std::string, std::shared_ptr<Call>>& calls_under_way() {
    static auto* calls = new std::map<std::string, std::shared_ptr<Call>>;
    return *calls;
}

void run(Call& call, const std::function<CommandResult()>& body) {
    try {
        call.result = body();
    } catch (const std::exception& error) {
        call.result = {error.what(), 1};
    } catch (...) {
        call.result = {"the call failed", 1};
    }
    call.done.store(true, std::memory_order_release);
}

// The call under way for `key`, or a new one started for it.
std::shared_ptr<Call> join_or_start(const std::string& key, const std::function<CommandResult()>& body) {
    std::lock_guard guard(calls_mutex);
    auto& slot = calls_under_way()[key];
    if (slot && !slot->done.load(std::memory_order_acquire)) return slot;
    slot = std::make_shared<Call>();
    try {
        std::thread([call = slot, body] { run(*call, body); }).detach();
    } catch (const std::system_error& error) {
        slot->result = {std::string("cannot start the call: ") + error.what(), 1};
        slot->done.store(true, std::memory_order_release);
    }
    return slot;
}

void forget(const std::string& key, const std::shared_ptr<Call>& call) {
    std::lock_guard guard(calls_mutex);
    const auto found = calls_under_way().find(key);
    if (found != calls_under_way().end() && found->second == call) calls_under_way().erase(found);
}

}  // namespace

std::optional<CommandResult> call_within(const std::string& key, const std::function<CommandResult()>& call,
                                         double limit) {
    const std::shared_ptr<Call> under_way = join_or_start(key, call);
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(std::clamp(limit, 0.0, 1e9)));
    // Most calls end in microseconds: the pauses start short and grow.
    Clock::duration pause = std::chrono::microseconds(20);
    while (!under_way->done.load(std::memory_order_acquire)) {
        if (Clock::now() >= end || interrupt_requested()) return std::nullopt;
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, end - Clock::now()));
        pause = std::min<Clock::duration>(pause * 2, std::chrono::milliseconds(20));
    }
    forget(key, under_way);
    return under_way->result;
}

}  // namespace kora_installer::utils::core
