/*
 * Checks how printed register rows of the form "field[index] | value" become version texts and
 * numbers. The two version decoders take whole tool output and differ in what a word carries: one
 * low byte, or all its hex digits. The smaller helpers work on split lines, word lists or bare
 * values.
 */
#include "kora_installer/utils/device/register_fields.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kora_installer::utils::device {
namespace {

using Text = std::optional<std::string>;

// Indexes run 0, 1, 2 in list order, so cases with gaps, repeats or shuffled rows write their text
// by hand.
std::string rows(const std::string& field, const std::vector<std::string>& words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i)
        out += field + "[" + std::to_string(i) + "]            | " + words[i] + "\n";
    return out;
}

struct DecodeCase {
    const char* name;
    std::string output;
    Text expected;
};

// A word equal to zero ends the text, but 0x100 is not zero: its low byte is a NUL, kept between
// characters and trimmed at the ends. Bytes are joined before UTF-8 decoding, so 0xc3 and 0xa9
// make one character.
TEST(DecodeMisocVersion, WordsInIndexOrderUpToTheFirstZero) {
    const std::string nul(1, '\0');
    const DecodeCase cases[] = {
        {"plain", rows("version", {"0x34", "0x2e", "0x39"}), "4.9"},
        {"numeric index order", "version[10]  | 0x42\nversion[2]  | 0x41\n", "AB"},
        {"only the low byte", rows("version", {"0x141", "0xFF42"}), "AB"},
        {"zero word ends it", rows("version", {"0x41", "0x0", "0x42"}), "A"},
        {"first word zero", rows("version", {"0x00000000", "0x41"}), ""},
        {"low byte zero inside stays", rows("version", {"0x41", "0x100", "0x42"}), "A" + nul + "B"},
        {"low byte zero at the ends goes", rows("version", {"0x100", "0x41", "0x200"}), "A"},
        {"bad UTF-8 dropped", rows("version", {"0x41", "0xff", "0xc3", "0xa9"}), "A\xc3\xa9"},
        {"no version field", "status | 0x0\n", ""},
        {"nothing available", "query_not_available    | 0x00000001\n" + rows("version", {"0x41"}),
         std::nullopt},
        {"available flag clear", "query_not_available    | 0x00000000\n" + rows("version", {"0x41"}), "A"},
        {"version_string rows are not version rows", rows("version_string", {"0x41"}), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_misoc_version(c.output), c.expected) << c.name;
}

// Digits are joined across words, then read in pairs: 0x32382e34 gives 32 38 2e 34, the text
// "28.4". A lone 0 counts as 00, but 0x100 keeps three digits; two of them give 10 01 00, and the
// final zero byte is trimmed.
TEST(DecodeMcqiVersion, DigitsOfEveryWordReadTwoToAByte) {
    const std::string nul(1, '\0');
    const DecodeCase cases[] = {
        {"words of four bytes", rows("version_string", {"0x32382e34", "0x302e3132"}), "28.40.12"},
        {"missing index adds nothing", "version_string[0] | 0x41\nversion_string[5] | 0x42\n", "AB"},
        {"repeated index takes the last", "version_string[0] | 0x41\nversion_string[0] | 0x43\n", "C"},
        {"zero inside keeps a NUL", rows("version_string", {"0x41", "0x0", "0x42"}), "A" + nul + "B"},
        {"zeros at the end go", rows("version_string", {"0x4142", "0x0", "0x00000000"}), "AB"},
        {"one three-digit word is odd", rows("version_string", {"0x41", "0x100"}), std::nullopt},
        {"two three-digit words pair up", rows("version_string", {"0x100", "0x100"}), "\x10\x01"},
        {"no word", "status | 0x0\n", std::nullopt},
        {"only zeros", rows("version_string", {"0x0", "0x0"}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_mcqi_version(c.output), c.expected) << c.name;
}

TEST(MidvText, OneLatin1CharacterPerWordUpToZero) {
    EXPECT_EQ(midv_text_from_words({0x7B, 0x7D, 0x0, 0x41}), "{}");
    // The length 4 is explicit because the expected text holds a NUL, and 0xE9 takes two bytes in
    // UTF-8.
    EXPECT_EQ(midv_text_from_words({0x17B, 0x100, 0xE9}), std::string("{\0\xc3\xa9", 4));
    EXPECT_EQ(midv_text_from_words({}), "");
}

TEST(MidvPartWords, RowsInPrintedOrderSkippingUnreadableValues) {
    const std::vector<std::string> lines = {"version[1] | 0x42", "version[0] | 0x41", "version[2] | zz",
                                            "version[3]   0x43", "  version[4] | 44 |"};
    // The version[3] row is skipped for lack of a bar; 44 without a prefix is still read as hex.
    EXPECT_EQ(midv_part_words(lines), (std::vector<std::int64_t>{0x42, 0x41, 0x44}));
}

TEST(RegisterRowValue, FirstLineNamingTheFieldWithABar) {
    const std::vector<std::string> lines = {"number_of_parts 0x3", "x.number_of_parts | 0x2 | flags",
                                            "number_of_parts | 0x9"};
    // The first line has no bar, so the search goes on; the second matches although the field name
    // follows "x.".
    EXPECT_EQ(register_row_value(lines, "number_of_parts"), "0x2");
    EXPECT_EQ(register_row_value({"other | 1"}, "number_of_parts"), std::nullopt);
    EXPECT_EQ(register_row_value({"number_of_parts |"}, "number_of_parts"), "");
}

TEST(ParseRegisterNumber, HexWithOrWithoutPrefix) {
    EXPECT_EQ(parse_register_number("0x00000001"), 1);
    EXPECT_EQ(parse_register_number("10"), 16);
    EXPECT_EQ(parse_register_number("0X1f"), 31);
    EXPECT_EQ(parse_register_number("N/A"), std::nullopt);
    EXPECT_EQ(parse_register_number(""), std::nullopt);
}

}  // namespace
}  // namespace kora_installer::utils::device
