// A flag that one thread (or a callback) sets and another waits on with a time limit: how the ISO
// install tells the installation monitor to stop between two polls.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kora_installer::utils::redfish {

class StopEvent {
  public:
    void set() {
        {
            std::lock_guard lock(mutex_);
            set_ = true;
        }
        changed_.notify_all();
    }
    bool is_set() const {
        std::lock_guard lock(mutex_);
        return set_;
    }
    // Returns as soon as the flag is set, or after `seconds`; answers whether it is set.
    bool wait(double seconds) const {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::duration<double>(seconds > 0 ? seconds : 0),
                          [this] { return set_; });
        return set_;
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool set_ = false;
};

}  // namespace kora_installer::utils::redfish
