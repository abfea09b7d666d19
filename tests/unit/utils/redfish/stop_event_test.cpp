#include "kora_installer/utils/redfish/stop_event.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/eventually.hpp"
#include "support/process_state.hpp"

namespace kora_installer::utils::redfish {
namespace {

using namespace std::chrono_literals;

using Clock = std::chrono::steady_clock;

// The event is set from another thread only once this one sleeps in its wait, so the wait itself must be
// woken; a wait that is not would last its minute.
TEST(StopEvent, AWaitEndsAtOnceWhenAnotherThreadSetsTheEventAndOtherwiseAfterItsTime) {
    StopEvent stop;
    EXPECT_FALSE(stop.wait(0.02));
    EXPECT_FALSE(stop.wait(0));
    EXPECT_FALSE(stop.is_set());

    const pid_t waiter = ::gettid();
    std::atomic<bool> waiting{false};
    std::thread setter([&] {
        testing::eventually([&] { return waiting && testing::process_state(waiter) == 'S'; });
        stop.set();
    });
    waiting = true;
    const auto start = Clock::now();
    EXPECT_TRUE(stop.wait(60));
    EXPECT_LT(Clock::now() - start, 30s);
    setter.join();

    const auto again = Clock::now();
    EXPECT_TRUE(stop.wait(60)) << "a set event ends every later wait at once";
    EXPECT_LT(Clock::now() - again, 30s);
    EXPECT_TRUE(stop.is_set());
}

}  // namespace
}  // namespace kora_installer::utils::redfish
