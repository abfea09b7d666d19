/*
 * Turns a sequence of BootProgress states into at most one eject decision. on_boot_progress only
 * records what has been seen, and should_eject_now compares those records with the mode and the
 * clock. The caller therefore has to keep asking while the state stays unchanged, or the end of
 * the stable time goes unnoticed.
 */
#include "kora_installer/utils/redfish/eject_strategy.hpp"

#include <chrono>
#include <stdexcept>

#include "kora_installer/utils/core/quoted_text.hpp"
#include "kora_installer/utils/redfish/constants.hpp"

namespace kora_installer::utils::redfish {

std::string_view to_string(EjectMode mode) {
    switch (mode) {
        case EjectMode::MANUAL:
            return "manual";
        case EjectMode::FIRST_OSRUNNING:
            return "first-osrunning";
        case EjectMode::OSRUNNING_STABLE:
            return "osrunning-stable";
    }
    return "manual";
}

EjectMode eject_mode_from_string(std::string_view text) {
    for (const auto mode : {EjectMode::MANUAL, EjectMode::FIRST_OSRUNNING, EjectMode::OSRUNNING_STABLE}) {
        // Parsing compares with to_string, so the two directions cannot disagree; a new mode must
        // also join this list to be accepted.
        if (to_string(mode) == text) return mode;
    }
    throw std::invalid_argument(core::quoted_text(text) + " is not a valid EjectMode");
}

EjectStrategy::EjectStrategy(EjectMode mode, double stable_seconds, std::function<double()> time_func)
    : mode_(mode), stable_seconds_(stable_seconds), time_func_(std::move(time_func)) {}

double EjectStrategy::now() const {
    if (time_func_) return time_func_();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void EjectStrategy::on_boot_progress(std::string_view state) {
    if (state != BOOT_PROGRESS_TERMINAL) {
        observed_non_osrunning_ = true;
        if (seen_osrunning_once_) left_osrunning_once_ = true;
        reentered_osrunning_at_.reset();
        return;
    }
    // After ArmReset the BMC keeps reporting the old boot's OSRunning for a few polls: a leading
    // OSRunning says nothing about the new boot.
    if (!observed_non_osrunning_) return;
    if (!seen_osrunning_once_) {
        seen_osrunning_once_ = true;
        return;
    }
    // A repeated OSRunning does not move the start time. With a limit of 60, the states
    // OSBootStarted, OSRunning, SetupEntered and then OSRunning at second 100 allow the eject from
    // second 160 on.
    if (left_osrunning_once_ && !reentered_osrunning_at_) reentered_osrunning_at_ = now();
}

bool EjectStrategy::should_eject_now() {
    if (fired_ || mode_ == EjectMode::MANUAL) return false;
    if (mode_ == EjectMode::FIRST_OSRUNNING) {
        if (!seen_osrunning_once_) return false;
        fired_ = true;
        return true;
    }
    if (mode_ != EjectMode::OSRUNNING_STABLE || !reentered_osrunning_at_) return false;
    if (now() - *reentered_osrunning_at_ < stable_seconds_) return false;
    fired_ = true;
    return true;
}

}  // namespace kora_installer::utils::redfish
