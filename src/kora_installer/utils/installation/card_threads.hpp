// The threads of an install run. Nothing thrown on them may leave them: the user's interrupt ends a thread
// quietly (the caller looks at the flag after the joins), anything else is printed with the thread's name.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kora_installer::utils::installation {

std::thread start_card_thread(std::string name, std::function<void()> body);

// Joins every thread that is still joinable, in order.
void join_all(std::vector<std::thread>& threads);

}  // namespace kora_installer::utils::installation
