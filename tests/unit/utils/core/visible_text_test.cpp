#include "kora_installer/utils/core/visible_text.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace kora_installer::utils::core {
namespace {

TEST(ShowControlCharacters, SpellsOutWhatWouldDriveTheTerminal) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        {"50%\rdone\b", "50%\\x0ddone\\x08"},
        {"a\x7f\xc2\x9b"
         "2J",
         "a\\x7f\\x9b2J"},  // DEL and the one-byte control sequence introducer
        {"line one\n\tline two", "line one\n\tline two"},
        {"\xe2\x9c\x85 caf\xc3\xa9 \\x1b", "\xe2\x9c\x85 caf\xc3\xa9 \\x1b"},
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},
        {std::string("nul\0end", 7), "nul\\x00end"},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(show_control_characters(text), shown) << shown;
}

}  // namespace
}  // namespace kora_installer::utils::core
