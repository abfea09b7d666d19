#include "kora_installer/utils/core/bounded_call.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "support/eventually.hpp"
#include "support/process_state.hpp"

namespace kora_installer::utils::core {
namespace {

using namespace std::chrono_literals;

using Clock = std::chrono::steady_clock;
using testing::eventually;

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
    // The call runs on the key's thread, which a loaded machine may start late.
    bool has_started() const {
        return eventually([&] { return started > 0; });
    }
};

// The first answer of the key: a call made while an earlier one is still ending joins it and gets none.
std::optional<CommandResult> first_answer(const std::string& key,
                                          const std::function<CommandResult()>& call) {
    std::optional<CommandResult> answer;
    eventually([&] { return (answer = call_within(key, call, 1).result).has_value(); });
    return answer;
}

TEST(BoundedCallTest, ACallThatDoesNotEndIsLeftAtItsLimitAndJoinersWaitOnlyForWhatIsLeftOfIt) {
    Stuck stuck;
    // Started with 0.2 s, the call is left at its limit; a caller that joins it then, whatever its own
    // limit, fails at once instead of waiting a limit of its own, and knows it waited on an earlier call.
    const BoundedCall started = call_within("stuck", stuck.call(), 0.2);
    EXPECT_FALSE(started.result);
    EXPECT_FALSE(started.joined_earlier_call);
    EXPECT_EQ(no_answer_text(started, 0.2), "no answer within 0.2 seconds");
    const auto join_start = Clock::now();
    const BoundedCall joined = call_within("stuck", stuck.call(), 5);
    EXPECT_LT(Clock::now() - join_start, 1s);
    EXPECT_FALSE(joined.result);
    EXPECT_TRUE(joined.joined_earlier_call);
    EXPECT_EQ(no_answer_text(joined, 5), "still no answer (an earlier read of it has not ended)");
    EXPECT_TRUE(stuck.has_started());
    EXPECT_EQ(stuck.started, 1);

    // The call's limit runs from its start: a joiner waits for what is left of it, not for a limit of its
    // own, and a joiner's own limit still holds when it is the shorter one.
    Stuck slow;
    const auto slow_start = Clock::now();
    std::thread starter([&] { EXPECT_FALSE(call_within("slow", slow.call(), 1.5).result); });
    EXPECT_TRUE(slow.has_started());
    const auto short_join = Clock::now();
    EXPECT_FALSE(call_within("slow", slow.call(), 0.05).result);
    EXPECT_LT(Clock::now() - short_join, 700ms);
    const auto long_join = Clock::now();
    EXPECT_FALSE(call_within("slow", slow.call(), 5).result);
    const auto gave_up = Clock::now();
    starter.join();
    EXPECT_GE(gave_up - slow_start, 1500ms);
    EXPECT_LT(gave_up - long_join, 3500ms);
    EXPECT_EQ(slow.started, 1);

    // An answer that comes while a joiner waits reaches the joiner too. The answer comes once this thread
    // sleeps: nothing on its way into the wait of its call sleeps or blocks.
    Stuck answers;
    std::thread first(
        [&] { EXPECT_EQ(call_within("answers", answers.call(), 10).result->output, "at last"); });
    EXPECT_TRUE(answers.has_started());
    const pid_t joiner = ::gettid();
    std::atomic<bool> joining{false};
    std::thread release([&] {
        eventually([&] { return joining && testing::process_state(joiner) == 'S'; });
        answers.release = true;
    });
    joining = true;
    const auto late = call_within("answers", answers.call(), 5).result;
    first.join();
    release.join();
    ASSERT_TRUE(late);
    EXPECT_EQ(late->output, "at last");
    EXPECT_EQ(answers.started, 1);

    // Once it has ended, a call with the key runs anew; other keys never waited for it.
    stuck.release = true;
    slow.release = true;
    const auto fresh = first_answer("stuck", [] { return CommandResult{"fresh", 0}; });
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->output, "fresh");
    EXPECT_EQ(call_within(
                  "other",
                  [] {
                      return CommandResult{"own", 3};
                  },
                  1)
                  .result->status,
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
                     0.05)
                     .result);
    release = true;
    const auto now = first_answer("late", [] { return CommandResult{"now", 0}; });
    ASSERT_TRUE(now);
    EXPECT_EQ(now->output, "now");

    const auto failed = call_within(
                            "throws", []() -> CommandResult { throw std::runtime_error("boom"); }, 1)
                            .result;
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 1);
    EXPECT_EQ(failed->output, "boom");
}

}  // namespace
}  // namespace kora_installer::utils::core
