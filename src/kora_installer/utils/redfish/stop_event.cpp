#include "kora_installer/utils/redfish/stop_event.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>

#include "kora_installer/utils/core/os_error.hpp"

namespace kora_installer::utils::redfish {

// The wait is poll(2) with a time-out relative to its start, not a condition variable: that one waits
// until an absolute point of the monotonic clock, which a process whose clock is shifted or sped up
// (libfaketime, as the whole-binary tests run the program) cannot translate, so its wait would outlast
// its time by the shift.
StopEvent::StopEvent() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake_fd_ < 0) throw core::OsError(errno);
}

StopEvent::~StopEvent() {
    ::close(wake_fd_);
}

void StopEvent::set() {
    set_.store(true);
    const std::uint64_t one = 1;
    // Fails only when the counter is full, and a full counter is readable already.
    [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
}

bool StopEvent::is_set() const {
    return set_.load();
}

bool StopEvent::wait(double seconds) const {
    if (is_set()) return true;
    const double milliseconds = seconds > 0 ? std::ceil(seconds * 1000.0) : 0.0;
    pollfd wake{wake_fd_, POLLIN, 0};
    ::poll(&wake, 1, milliseconds < INT_MAX ? static_cast<int>(milliseconds) : INT_MAX);
    return is_set();
}

}  // namespace kora_installer::utils::redfish
