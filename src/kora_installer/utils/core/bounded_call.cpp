#include "kora_installer/utils/core/bounded_call.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "kora_installer/utils/core/deadline.hpp"
#include "kora_installer/utils/core/interrupt.hpp"

namespace kora_installer::utils::core {
namespace {

using Clock = Deadline::Clock;

struct Call {
    explicit Call(const Deadline& limit) : limit(limit) {}

    std::atomic<bool> done{false};
    CommandResult result;  // written before `done`, read only after it
    // Set by the caller that started it: whoever joins the call later waits no longer than that.
    const Deadline limit;
};

struct Joined {
    std::shared_ptr<Call> call;
    bool under_way = false;  // started by an earlier caller
};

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

// The thread of one key: it runs that key's calls one after the other and waits for the next without a
// limit. Made once per key (a boot channel reads four times a second) and never ended.
class Worker {
  public:
    Worker() {
        std::thread([this] { serve(); }).detach();
    }

    // The call under way, or the given one started with `limit`.
    Joined join_or_start(const std::function<CommandResult()>& body, const Deadline& limit) {
        std::lock_guard guard(mutex_);
        if (call_ && !call_->done.load(std::memory_order_acquire)) return {call_, true};
        call_ = std::make_shared<Call>(limit);
        body_ = body;
        wake_.notify_one();
        return {call_, false};
    }

  private:
    void serve() {
        while (true) {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return static_cast<bool>(body_); });
            const auto body = std::exchange(body_, nullptr);
            const std::shared_ptr<Call> call = call_;
            lock.unlock();
            run(*call, body);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<CommandResult()> body_;
    std::shared_ptr<Call> call_;
};

Joined join_or_start(const std::string& key, const std::function<CommandResult()>& body,
                     const Deadline& limit) {
    static std::mutex workers_mutex;
    // Never destroyed: the workers' threads outlive every caller.
    static auto* workers = new std::map<std::string, std::unique_ptr<Worker>>;
    Worker* worker = nullptr;
    {
        std::lock_guard guard(workers_mutex);
        auto& slot = (*workers)[key];
        if (!slot) {
            try {
                slot = std::make_unique<Worker>();
            } catch (const std::system_error& error) {
                workers->erase(key);
                auto failed = std::make_shared<Call>(limit);
                failed->result = {std::string("cannot start the call: ") + error.what(), 1};
                failed->done.store(true, std::memory_order_release);
                return {failed, false};
            }
        }
        worker = slot.get();
    }
    return worker->join_or_start(body, limit);
}

}  // namespace

BoundedCall call_within(const std::string& key, const std::function<CommandResult()>& call, double limit) {
    const Deadline own(limit);
    const Joined joined = join_or_start(key, call, own);
    const Call& under_way = *joined.call;
    // A call joined under way keeps the limit it was started with: a channel that does not answer costs
    // its callers one limit in all, not one each.
    const Deadline end = Deadline::earlier(own, under_way.limit);
    // Most calls end in microseconds: the pauses start short and grow.
    Clock::duration pause = std::chrono::microseconds(20);
    while (!under_way.done.load(std::memory_order_acquire)) {
        if (end.passed() || interrupt_requested()) return {std::nullopt, joined.under_way};
        std::this_thread::sleep_for(end.slice(pause));
        pause = std::min<Clock::duration>(pause * 2, std::chrono::milliseconds(20));
    }
    return {under_way.result, joined.under_way};
}

std::string no_answer_text(const BoundedCall& call, double limit) {
    if (call.joined_earlier_call) return "still no answer (an earlier read of it has not ended)";
    return fmt::format("no answer within {} seconds", limit);
}

}  // namespace kora_installer::utils::core
