#include "kora_installer/utils/core/interrupt.hpp"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace kora_installer::utils::core {
namespace {

// A signal handler may only touch lock-free atomics.
std::atomic<bool> interrupt_flag{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void raise_interrupt_flag(int /*signal_number*/) {
    interrupt_flag.store(true, std::memory_order_relaxed);
}

}  // namespace

void reset_inherited_signal_state() {
    // With SIGCHLD ignored (some supervisors and shells start programs so) the kernel reaps every child
    // itself: waitpid fails, and each command would come back as failed although it ran.
    struct sigaction child_default {};
    child_default.sa_handler = SIG_DFL;
    sigemptyset(&child_default.sa_mask);
    ::sigaction(SIGCHLD, &child_default, nullptr);
    // A blocked stop signal would never reach its handler: the user could not end the run.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop_signals, signal_number);
    ::pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
}

void install_interrupt_handler() {
    struct sigaction action {};
    action.sa_handler = raise_interrupt_flag;
    sigemptyset(&action.sa_mask);
    // Restarting keeps unrelated blocking calls from failing with EINTR; the waits that care poll in
    // short slices.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // Left to its default, a hang-up (terminal closed, ssh dropped) would end the process on the spot:
    // the tools would run on in their own process groups, and the lock would be free for a second run
    // while the first run's tool still works on the card.
    struct sigaction hangup {};
    if (::sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN)
        ::sigaction(SIGHUP, &action, nullptr);
}

bool interrupt_requested() {
    return interrupt_flag.load(std::memory_order_relaxed);
}

void sleep_unless_interrupted(double seconds) {
    using Clock = std::chrono::steady_clock;
    constexpr Clock::duration check_every = std::chrono::milliseconds(50);
    // A day at most keeps nan, inf and huge values out of the clock arithmetic.
    const double bounded = seconds > 0 ? std::min(seconds, 86400.0) : 0.0;
    const auto end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bounded));
    while (true) {
        if (interrupt_requested()) throw Interrupted{};
        const auto now = Clock::now();
        if (now >= end) return;
        std::this_thread::sleep_for(std::min(end - now, check_every));
    }
}

}  // namespace kora_installer::utils::core
