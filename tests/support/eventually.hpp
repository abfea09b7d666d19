// Waiting for another thread or process to reach a point, for tests that must not guess how long it takes:
// on a loaded machine a thread may not run for a second or more, so a fixed sleep is either too short
// there or wasted everywhere else.
//
//     ASSERT_TRUE(testing::eventually([&] { return started.load(); }));
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace kora_installer::testing {

// Whether `condition` holds within `bound`, looked at every few milliseconds; true as soon as it does.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace kora_installer::testing
