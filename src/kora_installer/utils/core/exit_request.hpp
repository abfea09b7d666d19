// Ending the run with a status. Not an error: it is deliberately not derived from std::exception, so
// that no "catch (const std::exception&)" swallows it, and it unwinds to the entry point through every
// clean-up (lock release, temporary directories, open files) before the process exits.
#pragma once

namespace kora_installer::utils::core {

struct ExitRequest {
    int status;
};

[[noreturn]] inline void request_exit(int status) {
    throw ExitRequest{status};
}

}  // namespace kora_installer::utils::core
