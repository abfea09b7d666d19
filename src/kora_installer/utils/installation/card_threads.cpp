/*
 * Runs a caller's function on its own std::thread behind handlers for whatever it throws, since an
 * exception leaving a thread function would end the whole process through std::terminate. The
 * caller keeps the returned threads and waits for them with join_all.
 */
#include "kora_installer/utils/installation/card_threads.hpp"

#include <exception>

#include "kora_installer/utils/core/exit_request.hpp"
#include "kora_installer/utils/core/interrupt.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"

namespace kora_installer::utils::installation {

// Both arguments are moved into the closure, so the thread owns them after this call returns;
// whatever body captured by reference must outlive the thread.
std::thread start_card_thread(std::string name, std::function<void()> body) {
    return std::thread([name = std::move(name), body = std::move(body)] {
        try {
            body();
        } catch (const core::Interrupted&) {
        } catch (const core::ExitRequest& request) {
            infrastructure::print("ERROR: " + name + " asked to end the run with status " +
                                  std::to_string(request.status) + "; the run goes on");
        } catch (const std::exception& error) {
            infrastructure::print("ERROR: " + name + " failed: " + error.what());
        } catch (...) {
            infrastructure::print("ERROR: " + name + " failed");
        }
    });
}

void join_all(std::vector<std::thread>& threads) {
    for (auto& thread : threads)
        if (thread.joinable()) thread.join();
}

}  // namespace kora_installer::utils::installation
