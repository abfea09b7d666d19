#include "kora_installer/utils/core/utils.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "kora_installer/utils/core/commands.hpp"
#include "kora_installer/utils/core/regex.hpp"
#include "kora_installer/utils/core/text.hpp"

namespace kora_installer::utils::core {
namespace {

constexpr std::string_view TBUS_VERSION_COMMAND = "tbus --version";
constexpr std::string_view PDT_VERSION_COMMAND = "pdt version";

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Whether `needle` stands somewhere in `haystack` with no digit right before or after it, so that a
// version never matches part of a longer number ("1.2" inside "11.2.3").
bool occurs_unsplit(std::string_view needle, std::string_view haystack) {
    for (auto at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) {
        const std::size_t end = at + needle.size();
        const bool digit_before = at > 0 && is_digit(haystack[at - 1]);
        const bool digit_after = end < haystack.size() && is_digit(haystack[end]);
        if (!digit_before && !digit_after) return true;
    }
    return false;
}

std::string tbus_version_from(const CommandResult& result) {
    if (result.status != 0 || result.output.empty()) return std::string(UNKNOWN_VERSION);
    const auto words = split(result.output);
    return words.empty() ? std::string(UNKNOWN_VERSION) : words.back();
}

std::string pdt_version_from(const CommandResult& result) {
    if (result.status != 0 || result.output.empty()) return std::string(UNKNOWN_VERSION);
    static const Regex version_pattern(PDT_VERSION_PATTERN);
    for (const auto& line : splitlines(result.output)) {
        if (!contains(to_lower_ascii(line), "pdt")) continue;
        if (const auto match = version_pattern.search(line)) return match->text();
    }
    return std::string(UNKNOWN_VERSION);
}

long long version_part(const std::string& part, std::string_view version) {
    const auto number = parse_int(part);
    if (!number) throw std::invalid_argument(fmt::format("invalid version base: '{}'", version));
    return *number;
}

}  // namespace

std::string format_value(std::nullopt_t) {
    return std::string(NOT_AVAILABLE);
}

std::string format_value(const std::string& value) {
    return value;
}

std::string format_value(std::string_view value) {
    return std::string(value);
}

std::string format_value(const char* value) {
    return value ? std::string(value) : std::string(NOT_AVAILABLE);
}

std::string format_value(bool value) {
    return value ? "True" : "False";
}

std::string format_value(double value) {
    return python_float_repr(value);
}

std::string format_value(long long value) {
    return std::to_string(value);
}

std::string format_value(unsigned long long value) {
    return std::to_string(value);
}

bool is_version_match(const std::optional<std::string>& target_value,
                      const std::optional<std::string>& actual_value) {
    if (!target_value || !actual_value || target_value->empty() || actual_value->empty()) return false;
    if (*target_value == *actual_value) return true;
    return occurs_unsplit(*target_value, *actual_value) || occurs_unsplit(*actual_value, *target_value);
}

std::string get_tbus_version() {
    return tbus_version_from(run_command(TBUS_VERSION_COMMAND));
}

std::string get_pdt_version() {
    return pdt_version_from(run_command(PDT_VERSION_COMMAND));
}

#if defined(__clang__)
std::string get_runtime_name() {
    return "clang++";
}

std::string get_runtime_version() {
    return fmt::format("{}.{}.{}", __clang_major__, __clang_minor__, __clang_patchlevel__);
}
#elif defined(__GNUC__)
std::string get_runtime_name() {
    return "g++";
}

std::string get_runtime_version() {
    return fmt::format("{}.{}.{}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
}
#else
#error "the run-time version is known for g++ and clang++ only"
#endif

VersionBase parse_version_base(std::string_view version) {
    std::vector<std::string> parts = split(version.substr(0, version.find('-')), ".");
    parts.resize(std::max<std::size_t>(parts.size(), 3), "0");
    return VersionBase{version_part(parts[0], version), version_part(parts[1], version),
                       version_part(parts[2], version)};
}

bool has_limited_misoc_support(const std::optional<std::string>& atf_version) {
    if (!atf_version || atf_version->empty()) return false;
    try {
        return parse_version_base(*atf_version) <= MISOC_LIMITED_SUPPORT_VERSION;
    } catch (const std::invalid_argument&) {
        return false;
    }
}

}  // namespace kora_installer::utils::core
