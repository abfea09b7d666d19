/*
 * Checks three ways of showing arbitrary bytes on one line: always in single quotes, in quotes
 * chosen by the content, and escaped without quotes.
 */
#include "kora_installer/utils/core/quoted_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kora_installer::utils::core {
namespace {

TEST(QuotedText, EscapesWhatCouldBreakTheLineOrDriveTheTerminal) {
    // Invalid bytes are escaped by byte value, valid characters by code point: U+009B takes two
    // bytes in UTF-8 but prints as \x9b. Printable non-ASCII text passes unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain/path.iso", "'plain/path.iso'"},
        {"", "''"},
        {"it's", "'it\\'s'"},
        {"back\\slash", "'back\\\\slash'"},
        {"a\nb\tc\rd", "'a\\nb\\tc\\rd'"},
        {"\x1b[31mred", "'\\x1b[31mred'"},
        {"del\x7f", "'del\\x7f'"},
        {"caf\u00e9 \u2014 ok", "'caf\u00e9 \u2014 ok'"},
        {"c1\u009b", "'c1\\x9b'"},
        {"rlo\u202etxt", "'rlo\\u202etxt'"},
        {std::string("bad\xff\xc3", 5), "'bad\\xff\\xc3'"},
    };
    for (const auto& [text, quoted] : cases) EXPECT_EQ(quoted_text(text), quoted) << text;
}

TEST(QuotedText, ReprSwitchesToDoubleQuotesForASingleQuote) {
    EXPECT_EQ(repr_text("x"), "'x'");
    EXPECT_EQ(repr_text("it's"), "\"it's\"");
    // With both kinds of quote in the text, single quotes enclose it and just the inner single
    // quote is escaped.
    EXPECT_EQ(repr_text("it's \"q\""), "'it\\'s \"q\"'");
}

TEST(QuotedText, EscapedTextHasNoQuotesAndLeavesQuotesAlone) {
    EXPECT_EQ(escaped_text("it's \"x\"\n\x1b[0m"), "it's \"x\"\\n\\x1b[0m");
}

}  // namespace
}  // namespace kora_installer::utils::core
