/*
 * Checks both ways of collecting a child: reap_within waits up to a limit and yields the wait
 * status or nothing, while reap_in_background returns the child to no one and must still clear it
 * away.
 */
#include "kora_installer/utils/core/child_reaper.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace kora_installer::utils::core {
namespace {

// The child sleeps until a signal ends it. A failed fork returns -1, which callers must rule out
// first: kill with pid -1 would signal every process it may reach.
pid_t start_sleeper() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::pause();
        ::_exit(0);
    }
    return pid;
}

double seconds_of(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

TEST(ChildReaper, GivesUpOnAChildThatOutlastsTheLimitAndReapsItOnceItEnds) {
    const pid_t pid = start_sleeper();
    ASSERT_GT(pid, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(reap_within(pid, 0.2));
    const double waited = seconds_of(std::chrono::steady_clock::now() - start);
    EXPECT_GE(waited, 0.2);
    EXPECT_LT(waited, 5.0);

    ::kill(pid, SIGKILL);
    // Giving up earlier left the child unreaped, so its status can still be collected here.
    const auto status = reap_within(pid, 5.0);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), SIGKILL);
}

TEST(ChildReaper, AChildLeftToTheBackgroundLeavesNoZombie) {
    const pid_t pid = start_sleeper();
    ASSERT_GT(pid, 0);
    reap_in_background(pid);
    ::kill(pid, SIGKILL);
    // A zombie still answers kill(pid, 0): the pid goes only once somebody reaps it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Tells the two ways out of the loop apart: the pid is gone, or the deadline passed.
    EXPECT_EQ(::kill(pid, 0), -1);
}

}  // namespace
}  // namespace kora_installer::utils::core
