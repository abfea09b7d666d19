#include "kora_installer/utils/core/bounded_call.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace kora_installer::utils::core {
namespace {

using namespace std::chrono_literals;

using Clock = std::chrono::steady_clock;

// A call that ends only when `release` is set, counting how often it was started. The call shares the
// state, since it may still run on the key's thread after the test has left it.
struct Stuck {
    struct State {
        std::atomic<int> started{0};
        std::atomic<bool> release{false};
    };
    std::shared_ptr<State> state = std::make_shared<State>();
    std::atomic<int>& started = state->started;
    std::atomic<bool>& release = state->release;
    std::function<CommandResult()> call() const {
        return [state = state] {
            ++state->started;
            while (!state->release) std::this_thread::sleep_for(5ms);
            return CommandResult{"at last", 0};
        };
    }
};

TEST(BoundedCallTest, ACallThatDoesNotEndIsLeftAtItsLimitAndJoinersWaitOnlyForWhatIsLeftOfIt) {
    Stuck stuck;
    // Started with 0.2 s, the call is left at its limit; a caller that joins it then, whatever its own
    // limit, fails at once instead of waiting a limit of its own.
    EXPECT_FALSE(call_within("stuck", stuck.call(), 0.2));
    const auto joined = Clock::now();
    EXPECT_FALSE(call_within("stuck", stuck.call(), 5));
    EXPECT_LT(Clock::now() - joined, 1s);
    EXPECT_EQ(stuck.started, 1);

    // Joined 0.2 s into its 1.5 s, the call holds a joiner for the 1.3 s left of it, not for 5 s; a
    // joiner's own limit still holds when it is the shorter one.
    Stuck slow;
    std::thread starter([&] { EXPECT_FALSE(call_within("slow", slow.call(), 1.5)); });
    std::this_thread::sleep_for(200ms);
    const auto short_join = Clock::now();
    EXPECT_FALSE(call_within("slow", slow.call(), 0.05));
    EXPECT_LT(Clock::now() - short_join, 700ms);
    const auto long_join = Clock::now();
    EXPECT_FALSE(call_within("slow", slow.call(), 5));
    const auto waited = Clock::now() - long_join;
    starter.join();
    EXPECT_GT(waited, 700ms);
    EXPECT_LT(waited, 3500ms);
    EXPECT_EQ(slow.started, 1);

    // An answer within the call's limit reaches the joiner too.
    Stuck answers;
    std::thread first([&] { EXPECT_EQ(call_within("answers", answers.call(), 10)->output, "at last"); });
    std::this_thread::sleep_for(100ms);
    std::thread release([&] {
        std::this_thread::sleep_for(100ms);
        answers.release = true;
    });
    const auto late = call_within("answers", answers.call(), 5);
    first.join();
    release.join();
    ASSERT_TRUE(late);
    EXPECT_EQ(late->output, "at last");
    EXPECT_EQ(answers.started, 1);

    // Once it has ended, a call with the key runs anew; other keys never waited for it.
    stuck.release = true;
    slow.release = true;
    std::optional<CommandResult> fresh;
    for (int attempt = 0; attempt < 200 && !fresh; ++attempt) {
        fresh = call_within(
            "stuck",
            [] {
                return CommandResult{"fresh", 0};
            },
            1);
        if (!fresh) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->output, "fresh");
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
