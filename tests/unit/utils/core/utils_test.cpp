/*
 * Checks the loose version comparison, where either text may contain the other as long as the
 * shared part does not touch further digits.
 */
#include "kora_installer/utils/core/utils.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kora_installer::utils::core {
namespace {

TEST(IsVersionMatch, EqualOrContainedWithoutTouchingDigits) {
    using Text = std::optional<std::string>;
    struct Case {
        Text target;
        Text actual;
        bool match;
    };
    // "1.2" is refused in "11.2" because a digit stands before it, and in "1.23" because one
    // follows. Missing or empty texts match nothing, not even each other when both are empty,
    // whereas two equal "N/A" texts do match.
    const std::vector<Case> cases = {
        {"1.2.3", "1.2.3", true},
        {"1.2", "1.2.3", true},
        {"1.2.3", "1.2", true},
        {"24.41.1000", "24.41.1000-rc1", true},
        {"4.9.2", "VT4-4.9.2", true},
        {"1.2", "11.2", false},
        {"1.2", "1.23", false},
        {"1.2", "11.2 1.2", true},  // a later occurrence stands clear of digits
        {"1.2.3", "1.2.4", false},
        {"N/A", "N/A", true},
        {"", "", false},
        {"", "1.2", false},
        {std::nullopt, "1.2", false},
        {"1.2", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.value_or("None") + " / " + c.actual.value_or("None"));
        EXPECT_EQ(is_version_match(c.target, c.actual), c.match);
    }
}

}  // namespace
}  // namespace kora_installer::utils::core
