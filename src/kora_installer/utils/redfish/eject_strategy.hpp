// When the virtual media may be ejected after an ISO install has reset the card: a small state machine
// fed with every change of the card's BootProgress state and asked after every poll. It answers yes at
// most once. It does no input or output; the caller ejects.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kora_installer::utils::redfish {

enum class EjectMode {
    MANUAL,            // "manual": never eject automatically
    FIRST_OSRUNNING,   // "first-osrunning": at the first OSRunning after the post-reset boot cycle began
    OSRUNNING_STABLE,  // "osrunning-stable": OSRunning, left, re-entered, then held for stable_seconds
};

// The mode's text value.
std::string_view to_string(EjectMode mode);
// The mode of a text value; any other text throws std::invalid_argument
// "'<text>' is not a valid EjectMode".
EjectMode eject_mode_from_string(std::string_view text);

class EjectStrategy {
  public:
    // `time_func` returns the current time in seconds; without one the monotonic clock is read.
    explicit EjectStrategy(EjectMode mode = EjectMode::MANUAL, double stable_seconds = 60.0,
                           std::function<double()> time_func = nullptr);

    // One reported BootProgress state; the caller reports changes only.
    void on_boot_progress(std::string_view state);
    // True exactly once, at the first call at which the mode's condition holds.
    bool should_eject_now();

    EjectMode mode() const { return mode_; }
    double stable_seconds() const { return stable_seconds_; }

  private:
    double now() const;

    EjectMode mode_;
    double stable_seconds_;
    std::function<double()> time_func_;
    bool observed_non_osrunning_ = false;
    bool seen_osrunning_once_ = false;
    bool left_osrunning_once_ = false;
    // When OSRunning came back after the leaving; cleared by every other state.
    std::optional<double> reentered_osrunning_at_;
    bool fired_ = false;
};

}  // namespace kora_installer::utils::redfish
