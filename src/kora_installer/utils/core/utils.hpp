// Shared value helpers of the reports and comparisons.
#pragma once

#include <optional>
#include <string>

namespace kora_installer::utils::core {

// Two versions match when they are equal, or when one occurs inside the other without a digit right
// before or right after the occurrence (so "1.2" matches "1.2.3" and "v1.2" but not "11.2" or "1.23").
// An absent or empty version never matches.
bool is_version_match(const std::optional<std::string>& target, const std::optional<std::string>& actual);

}  // namespace kora_installer::utils::core
