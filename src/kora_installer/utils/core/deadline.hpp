// A limit on the steady clock that may be absent, so that a loop bounded by it reads as plain steps and a
// wait inside the loop can be cut to what is left of it.
#pragma once

#include <chrono>
#include <optional>

namespace kora_installer::utils::core {

class Deadline {
  public:
    using Clock = std::chrono::steady_clock;

    // `seconds` from now; beyond a few decades (inf and nan included) it means no limit.
    explicit Deadline(double seconds);

    bool passed() const { return end_ && Clock::now() >= *end_; }

    // The time left, but no more than `cap`.
    Clock::duration slice(Clock::duration cap) const;

    // The same in seconds: `cap` when there is no limit, 0 once it has passed.
    double seconds_left(double cap) const;

    // The earlier of the two ends.
    static Deadline earlier(const Deadline& a, const Deadline& b);

  private:
    Deadline() = default;

    std::optional<Clock::time_point> end_;
};

}  // namespace kora_installer::utils::core
