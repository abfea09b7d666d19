#include "kora_installer/cli/text_wrap.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kora_installer::cli {
namespace {

TEST(TextWrap, BreaksAtBlanksHyphensAndInsideOverlongWords) {
    struct Case {
        std::string text;
        std::size_t width;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"", 10, {}},
        {"  \t\n ", 10, {}},
        {"one  two\tthree\nfour", 9, {"one two", "three", "four"}},
        // A hyphen between letters is a break point; one after a digit or before an option name is not.
        {"requires qemu-aarch64-static now", 16, {"requires qemu-", "aarch64-static", "now"}},
        {"see the --activate option", 10, {"see the", "--activate", "option"}},
        {"a b--c d", 5, {"a b--", "c d"}},
        // Widths count characters: the em dash is one.
        {"URL \u2014 verified", 12, {"URL \u2014", "verified"}},
        {"abc\u2014def ghi", 7, {"abc\u2014def", "ghi"}},
        // A word longer than a line fills the rest of the line and goes on below, cut after a hyphen when
        // one lies inside the room.
        {"xx /dev/pdt/dv49155_pciconf0", 12, {"xx /dev/pdt/", "dv49155_pcic", "onf0"}},
        {"ab-cdefghijklmnop", 8, {"ab-cdefg", "hijklmno", "p"}},
        {"v1-abcdefghij", 8, {"v1-", "abcdefgh", "ij"}},
        {"x", 0, {"x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(wrap_text(c.text, c.width), c.lines);
    }
}

TEST(TextWrap, FillIndentsEveryLine) {
    EXPECT_EQ(fill_text("alpha beta gamma", 10, "  "), "  alpha\n  beta\n  gamma");
    EXPECT_EQ(collapse_whitespace("  a \t b\n"), "a b");
}

}  // namespace
}  // namespace kora_installer::cli
