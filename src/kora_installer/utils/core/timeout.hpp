// A command's time-out in seconds, remembering whether it was given as an integer or as a float: the
// time-out text prints it as str() would, so 120 reads "120" and 60.0 reads "60.0".
#pragma once

#include <concepts>
#include <type_traits>

namespace kora_installer::utils::core {

struct Timeout {
    template <typename Number>
    requires(std::is_arithmetic_v<Number> && !std::same_as<Number, bool>) constexpr Timeout(Number value)
        : seconds(static_cast<double>(value)), is_integer(std::is_integral_v<Number>) {}

    double seconds;
    bool is_integer;
};

}  // namespace kora_installer::utils::core
