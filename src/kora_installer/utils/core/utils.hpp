// Small helpers that many reports share: the one text for a missing value, the loose version test of the
// in-band modes, the versions of the host tools and of the run time, and the ATF version below which a
// card's MISOC register is of limited use.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>

#include "kora_installer/utils/core/constants.hpp"

namespace kora_installer::utils::core {

inline constexpr std::string_view NOT_AVAILABLE = "N/A";
// What a version probe gives when the tool is missing, fails or answers in an unknown form.
inline constexpr std::string_view UNKNOWN_VERSION = "Unknown";
inline constexpr std::string_view PDT_VERSION_PATTERN = R"(\d+\.\d+\.\d+(-\d+)?)";

// A value as the reports show it: "N/A" when absent, else its ordinary text. Texts come back unchanged
// (an empty text too), integers in decimal, truth values as "True" / "False", fractional numbers in their
// shortest round-trip form with at least one decimal ("1.0", "0.25", "1e-05").
std::string format_value(std::nullopt_t);
std::string format_value(const std::string& value);
std::string format_value(std::string_view value);
std::string format_value(const char* value);  // nullptr is absent
std::string format_value(bool value);
std::string format_value(double value);
std::string format_value(long long value);
std::string format_value(unsigned long long value);

template <std::integral Integer>
requires(!std::same_as<Integer, bool> && !std::same_as<Integer, char>) std::string
    format_value(Integer value) {
    if constexpr (std::signed_integral<Integer>) {
        return format_value(static_cast<long long>(value));
    } else {
        return format_value(static_cast<unsigned long long>(value));
    }
}

template <typename Value>
std::string format_value(const std::optional<Value>& value) {
    return value ? format_value(*value) : std::string(NOT_AVAILABLE);
}

// True when both versions are present and equal, or when one occurs inside the other where the occurrence
// does not split a number: the characters just before and after it are not digits. So "1.2" matches
// "1.2.3" and "7.1-2" matches "VT-7.1-2", but "1.2" does not match "11.2.3" and "24.35.1" does not match
// "24.35.1000". An empty text names no version and matches nothing, not even another empty text.
bool is_version_match(const std::optional<std::string>& target_value,
                      const std::optional<std::string>& actual_value);

// The boot-channel software's version: the last word of "tbus --version", or UNKNOWN_VERSION.
std::string get_tbus_version();

// The tools service's version: the first PDT_VERSION_PATTERN match on a line of "pdt version" that
// mentions pdt in any case, or UNKNOWN_VERSION.
std::string get_pdt_version();

// The run time the program was built with is its C++ compiler and standard library: get_runtime_name()
// is the compiler's short name ("g++" or "clang++") and get_runtime_version() its version as
// major.minor.patchlevel, both fixed at build time.
std::string get_runtime_name();
std::string get_runtime_version();

// (major, minor, patch) of the part of `version` before its first "-": parts are split at ".", missing
// ones are 0, extra ones ignored, each read as int() reads a text (blanks around it allowed). Throws
// std::invalid_argument when one of the three is empty, not a whole number or beyond 64 bits.
VersionBase parse_version_base(std::string_view version);

// True when the ATF version is at or below MISOC_LIMITED_SUPPORT_VERSION; an absent, empty or unreadable
// version counts as full MISOC reporting (false).
bool has_limited_misoc_support(const std::optional<std::string>& atf_version);

}  // namespace kora_installer::utils::core
