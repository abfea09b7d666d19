#include "kora_installer/utils/core/bounded_call.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kora_installer::utils::core {
namespace {

using namespace std::chrono_literals;

TEST(BoundedCallTest, ACallThatDoesNotEndIsLeftAtTheLimitAndTheNextCallWaitsForItInsteadOfAnother) {
    std::atomic<int> started{0};
    std::atomic<bool> release{false};
    const auto stuck = [&] {
        ++started;
        while (!release) std::this_thread::sleep_for(5ms);
        return CommandResult{"at last", 0};
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(call_within("stuck", stuck, 0.1));
    EXPECT_FALSE(call_within("stuck", stuck, 0.1));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(started, 1);

    std::thread answer([&] {
        std::this_thread::sleep_for(100ms);
        release = true;
    });
    const auto late = call_within("stuck", stuck, 5);
    answer.join();
    ASSERT_TRUE(late);
    EXPECT_EQ(late->output, "at last");
    EXPECT_EQ(started, 1);

    // Once it has ended, a call with the key runs anew; other keys never waited for it.
    EXPECT_EQ(call_within(
                  "stuck",
                  [] {
                      return CommandResult{"fresh", 0};
                  },
                  1)
                  ->output,
              "fresh");
    EXPECT_EQ(call_within(
                  "other",
                  [] {
                      return CommandResult{"own", 3};
                  },
                  1)
                  ->status,
              3);
}

TEST(BoundedCallTest, AResultThatCameWhileNobodyWaitedIsDroppedAndAThrowIsAFailure) {
    std::atomic<bool> release{false};
    EXPECT_FALSE(call_within(
        "late",
        [&] {
            while (!release) std::this_thread::sleep_for(5ms);
            return CommandResult{"stale", 0};
        },
        0.05));
    release = true;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(call_within(
                  "late",
                  [] {
                      return CommandResult{"now", 0};
                  },
                  1)
                  ->output,
              "now");

    const auto failed = call_within(
        "throws", []() -> CommandResult { throw std::runtime_error("boom"); }, 1);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 1);
    EXPECT_EQ(failed->output, "boom");
}

}  // namespace
}  // namespace kora_installer::utils::core
