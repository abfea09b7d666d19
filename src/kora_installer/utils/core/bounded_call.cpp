#include "kora_installer/utils/core/bounded_call.hpp"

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

#include "kora_installer/utils/core/interrupt.hpp"

namespace kora_installer::utils::core {
namespace {

using Clock = std::chrono::steady_clock;

struct Call {
    std::atomic<bool> done{false};
    CommandResult result;  // written before `done`, read only after it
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

    // The call under way, or the given one started.
    std::shared_ptr<Call> join_or_start(const std::function<CommandResult()>& body) {
        std::lock_guard guard(mutex_);
        if (call_ && !call_->done.load(std::memory_order_acquire)) return call_;
        call_ = std::make_shared<Call>();
        body_ = body;
        wake_.notify_one();
        return call_;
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

std::shared_ptr<Call> join_or_start(const std::string& key, const std::function<CommandResult()>& body) {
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
                auto failed = std::make_shared<Call>();
                failed->result = {std::string("cannot start the call: ") + error.what(), 1};
                failed->done.store(true, std::memory_order_release);
                return failed;
            }
        }
        worker = slot.get();
    }
    return worker->join_or_start(body);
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
    return under_way->result;
}

}  // namespace kora_installer::utils::core
