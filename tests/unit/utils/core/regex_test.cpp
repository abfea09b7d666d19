/*
 * Covers the regex wrapper's searching, anchoring and groups, then very long input, bad patterns
 * and subjects that are not UTF-8.
 */
#include "kora_installer/utils/core/regex.hpp"

#include <gtest/gtest.h>

namespace kora_installer::utils::core {
namespace {

TEST(Regex, SearchMatchAndGroups) {
    const Regex version(R"(\d+\.\d+\.\d+(-\d+)?)");
    const auto found = version.search("pdt version 4.26.1-3 built");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->text(), "4.26.1-3");
    EXPECT_EQ(found->group(1), "-3");
    EXPECT_FALSE(version.match("v4.26.1"));
    // The optional group took no part in the match, which is reported as no value, not as empty
    // text.
    EXPECT_EQ(version.search("1.2.3")->group(1), std::nullopt);
    EXPECT_TRUE(Regex("abc").fullmatch("abc"));
    EXPECT_FALSE(Regex("abc").fullmatch("abcd"));
    EXPECT_TRUE(Regex("pdt", Regex::kIgnoreCase).search("PDT tools"));
    EXPECT_EQ(Regex(R"(\d)").find_all("a1b22").size(), 3u);
}

TEST(Regex, LongLinesDoNotOverflow) {
    // A matcher that recursed per repetition of the group would exhaust the stack here.
    const std::string line(2'000'000, 'x');
    EXPECT_TRUE(Regex(R"(([xy])+$)").search(line + "\n"));
}

TEST(Regex, BadPatternAndInvalidUtf8Subject) {
    EXPECT_THROW(Regex("("), RegexError);
    EXPECT_TRUE(
        Regex("b").search("a\xff"
                          "b"));
}

}  // namespace
}  // namespace kora_installer::utils::core
