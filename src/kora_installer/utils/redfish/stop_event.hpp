// A flag that one thread (or a callback) sets and another waits on with a time limit: how the ISO
// install tells the installation monitor to stop between two polls.
#pragma once

#include <atomic>

namespace kora_installer::utils::redfish {

class StopEvent {
  public:
    // Throws core::OsError when the process has no descriptor left for the wake-up.
    StopEvent();
    ~StopEvent();
    StopEvent(const StopEvent&) = delete;
    StopEvent& operator=(const StopEvent&) = delete;

    void set();
    bool is_set() const;
    // Returns as soon as the flag is set, or after `seconds` (a signal may end it sooner); answers whether
    // it is set.
    bool wait(double seconds) const;

  private:
    std::atomic<bool> set_{false};
    int wake_fd_;  // an eventfd, readable from the moment the flag is set
};

}  // namespace kora_installer::utils::redfish
