/*
 * Checks that control characters are made visible while other bytes, even invalid UTF-8, pass
 * through unchanged.
 */
#include "kora_installer/utils/core/visible_text.hpp"

#include <gtest/gtest.h>

namespace kora_installer::utils::core {
namespace {

TEST(VisibleText, ControlCharactersBecomeEscapesAndEverythingElseStays) {
    // The length of 8 keeps the leading zero byte. U+0085 and U+009B are escaped by code point;
    // U+00A0 is no control character.
    const std::pair<std::string, std::string> cases[] = {
        {"plain \\ text \xc3\xa9 \xe2\x80\x94", "plain \\ text \xc3\xa9 \xe2\x80\x94"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {std::string("\x00\x01\x1b[31m\x7f", 8), "\\x00\\x01\\x1b[31m\\x7f"},
        {"\xc2\x85\xc2\x9b\xc2\xa0", "\\x85\\x9b\xc2\xa0"},
        {"\xff\xc2", "\xff\xc2"},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(show_control_characters(text), shown);
    // The flag keeps newlines as real line ends but still escapes the carriage return.
    EXPECT_EQ(show_control_characters("one\r\ntwo\x1b\n", true), "one\\r\ntwo\\x1b\n");
}

}  // namespace
}  // namespace kora_installer::utils::core
