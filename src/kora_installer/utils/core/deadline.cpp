/*
 * Stores the limit as an optional end point on the steady clock; with none, passed() stays false
 * and the remaining-time methods return their cap. What remains is computed anew at each call.
 */
#include "kora_installer/utils/core/deadline.hpp"

#include <algorithm>

namespace kora_installer::utils::core {

Deadline::Deadline(double seconds) {
    // Written as a negation so that nan, which compares false, also takes the no-limit path. The
    // bound keeps the conversion to clock ticks from overflowing.
    if (!(seconds < 1e9)) return;
    const std::chrono::duration<double> limit(std::max(seconds, 0.0));
    end_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(limit);
}

Deadline::Clock::duration Deadline::slice(Clock::duration cap) const {
    if (!end_) return cap;
    return std::clamp(*end_ - Clock::now(), Clock::duration::zero(), cap);
}

double Deadline::seconds_left(double cap) const {
    if (!end_) return cap;
    const double left = std::chrono::duration<double>(*end_ - Clock::now()).count();
    return std::clamp(left, 0.0, std::max(cap, 0.0));
}

Deadline Deadline::earlier(const Deadline& a, const Deadline& b) {
    Deadline first;
    if (!a.end_ || !b.end_) {
        first.end_ = a.end_ ? a.end_ : b.end_;
    } else {
        first.end_ = std::min(*a.end_, *b.end_);
    }
    return first;
}

}  // namespace kora_installer::utils::core
