#include "kora_installer/utils/core/interrupt.hpp"

#include <signal.h>

#include <atomic>

namespace kora_installer::utils::core {
namespace {

// A signal handler may only touch lock-free atomics.
std::atomic<bool> interrupt_flag{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void raise_interrupt_flag(int /*signal_number*/) {
    interrupt_flag.store(true, std::memory_order_relaxed);
}

}  // namespace

void install_interrupt_handler() {
    struct sigaction action {};
    action.sa_handler = raise_interrupt_flag;
    sigemptyset(&action.sa_mask);
    // Restarting keeps unrelated blocking calls from failing with EINTR; the waits that care poll in
    // short slices.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool interrupt_requested() {
    return interrupt_flag.load(std::memory_order_relaxed);
}

}  // namespace kora_installer::utils::core
