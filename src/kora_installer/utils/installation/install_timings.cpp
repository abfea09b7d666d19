/*
 * Keeps one process-wide record of install waits: readers get it by const reference and the test
 * setter overwrites it in place, so references already handed out show the new values.
 */
#include "kora_installer/utils/installation/install_timings.hpp"

#include <fmt/format.h>
#include <cmath>

namespace kora_installer::utils::installation {
namespace {

InstallTimings& current() {
    static InstallTimings timings;
    return timings;
}

}  // namespace

const InstallTimings& install_timings() {
    return current();
}

std::string seconds_text(double seconds) {
    // The bound keeps the cast within long long; infinity equals its own floor and would otherwise
    // reach it.
    if (seconds == std::floor(seconds) && std::abs(seconds) < 1e15)
        return fmt::format("{}", static_cast<long long>(seconds));
    return fmt::format("{}", seconds);
}

void set_install_timings_for_tests(const InstallTimings& timings) {
    current() = timings;
}

}  // namespace kora_installer::utils::installation
