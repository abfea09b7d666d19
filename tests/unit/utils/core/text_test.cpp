/*
 * Pins text helpers that follow Python's str, int and float behaviour while working on UTF-8
 * bytes. The cases concentrate on where a plain C++ version would differ: Unicode whitespace and
 * line ends, digit separators, numbers too long for 64 bits, and the printed form of doubles.
 */
#include "kora_installer/utils/core/text.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kora_installer::utils::core {
namespace {

TEST(Text, StripUsesTheFullWhitespaceSet) {
    EXPECT_EQ(strip(" \t\r\n\v\f a b \x1c\x1d\x1e\x1f"), "a b");
    EXPECT_EQ(strip("\xc2\xa0x\xe2\x80\xa8\xe3\x80\x80"), "x");  // NBSP, U+2028, U+3000
    EXPECT_EQ(strip("\xe2\x80\x8b"
                    "x"),
              "\xe2\x80\x8b"
              "x");  // zero-width space is not whitespace
    EXPECT_EQ(lstrip("  x "), "x ");
    EXPECT_EQ(rstrip("  x \xc2\x85"), "  x");
    EXPECT_EQ(strip(""), "");
}

TEST(Text, SplitOnWhitespaceAndOnSeparator) {
    EXPECT_EQ(split("  a \t b\xc2\xa0"
                    "c  "),
              (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(split("   ").empty());
    // A given separator keeps empty fields, including the one after a trailing separator, whereas
    // whitespace splitting drops them.
    EXPECT_EQ(split("a::b:", ":"), (std::vector<std::string>{"a", "", "b", ""}));
    // The limit counts splits, not fields: one split leaves the second colon inside the last
    // field.
    EXPECT_EQ(split("k: v: w", ":", 1), (std::vector<std::string>{"k", " v: w"}));
    EXPECT_EQ(split("", ","), (std::vector<std::string>{""}));
}

TEST(Text, SplitlinesKnowsEveryLineBoundary) {
    // "\r\n" counts as one boundary, and a boundary at the very end adds no empty last line.
    EXPECT_EQ(splitlines("a\nb\r\nc\rd\ve\ff\x1cg\xc2\x85h\xe2\x80\xa9i\n"),
              (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h", "i"}));
    EXPECT_EQ(splitlines("\n\nx"), (std::vector<std::string>{"", "", "x"}));
    EXPECT_TRUE(splitlines("").empty());
    EXPECT_EQ(splitlines("x\r"), (std::vector<std::string>{"x"}));
}

TEST(Text, ParseIntAcceptsWhatIntAccepts) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> expected;
    };
    // An underscore must stand singly between digits. Twenty nines exceed the 64-bit range and
    // give no value instead of wrapping. The separators \x1c to \x1f are refused here although
    // strip() removes them.
    const Case cases[] = {
        {"42", 42},
        {" 01 ", 1},
        {"+1", 1},
        {"-7", -7},
        {"1_000", 1000},
        {"9abc", std::nullopt},
        {"", std::nullopt},
        {"_1", std::nullopt},
        {"1__0", std::nullopt},
        {"1_", std::nullopt},
        {"- 1", std::nullopt},
        {"1.0", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"\xc2\xa0"
         "5\n",
         5},
        {"\x1c"
         "5",
         std::nullopt},
        {"5\x1f", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_int(c.text), c.expected) << c.text;
    // In base 16 a "0x" prefix is optional and may be followed by one underscore. "0b1" is no
    // binary prefix there but three hex digits, 0xb1 or 177.
    const Case hex_cases[] = {
        {"ff", 255},
        {"0x10", 16},
        {" -0X1f ", -31},
        {"0x_1f", 31},
        {"0b1", 0xb1},
        {"0x", std::nullopt},
        {"0x_", std::nullopt},
        {"0x__1", std::nullopt},
        {"_0x1", std::nullopt},
        {"0_x1", std::nullopt},
    };
    for (const auto& c : hex_cases) EXPECT_EQ(parse_int(c.text, 16), c.expected) << c.text;
    EXPECT_EQ(parse_int("0o17", 8), 15);
    EXPECT_EQ(parse_int("0b101", 2), 5);
}

TEST(Text, BigDigitStringsCompareAsNumbers) {
    // The value stays text, so its length is not bound by an integer type; the three leading zeros
    // are dropped.
    EXPECT_EQ(parse_unsigned_digits("000123456789012345678901234567890"), "123456789012345678901234567890");
    EXPECT_EQ(parse_unsigned_digits("-1"), std::nullopt);
    EXPECT_EQ(parse_unsigned_digits("7\x1e"), std::nullopt);
    // Plain text order would put "99" after "100".
    EXPECT_LT(compare_digit_strings("99", "100"), 0);
    EXPECT_GT(compare_digit_strings("123456789012345678901", "123456789012345678900"), 0);
    EXPECT_EQ(compare_digit_strings("5", "5"), 0);
}

TEST(Text, FloatsPrintAsRepr) {
    struct Case {
        double value;
        const char* expected;
    };
    // Exponent form starts at 1e16 and below 1e-4, with at least two exponent digits; whole
    // numbers outside it keep ".0".
    const Case cases[] = {{1.0, "1.0"},
                          {1.5, "1.5"},
                          {0.0, "0.0"},
                          {0.1, "0.1"},
                          {1e16, "1e+16"},
                          {1e-5, "1e-05"},
                          {0.0001, "0.0001"},
                          {123456.789, "123456.789"},
                          {-2.5, "-2.5"},
                          {1.25e-10, "1.25e-10"},
                          {9999999999999998.0, "9999999999999998.0"},
                          {INFINITY, "inf"},
                          {-INFINITY, "-inf"}};
    for (const auto& c : cases) EXPECT_EQ(python_float_repr(c.value), c.expected) << c.expected;
    EXPECT_EQ(python_float_repr(NAN), "nan");
    // The flag selects integer form, without ".0".
    EXPECT_EQ(python_number_text(120, true), "120");
    EXPECT_EQ(python_number_text(60.0, false), "60.0");
}

TEST(Text, SmallHelpers) {
    EXPECT_EQ(replace_all("0000:03:00.0", ":", "_"), "0000_03_00.0");
    // Scanning runs left to right without overlap: the first two letters become "b" and the third
    // stays.
    EXPECT_EQ(replace_all("aaa", "aa", "b"), "ba");
    EXPECT_EQ(join({"a", "b", "c"}, ", "), "a, b, c");
    EXPECT_EQ(to_lower_ascii("PDT Ä"), "pdt Ä");
    // One, two and three bytes long, the characters count as 3, not 6.
    EXPECT_EQ(code_point_count("a\xc3\xa9\xe4\xb8\xad"), 3u);
    std::vector<std::string> names = {"b", "B", "\xc3\xa9", "a"};
    sort_by_code_point(names);
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b", "\xc3\xa9"}));
}

}  // namespace
}  // namespace kora_installer::utils::core
