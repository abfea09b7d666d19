/*
 * Compares whole tables with literal text to fix the layout rules of the boxed grid and of the
 * plain table with a dashed rule. A column is as wide as its widest cell or its header plus two,
 * whichever is larger, and the grid adds one space on either side of that. Widths come from
 * visible_width, which counts code points and leaves out colour sequences, so a change there
 * shifts both layouts. Neither table ends with a newline.
 */
#include "kora_installer/utils/output/text_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kora_installer/utils/core/text.hpp"

namespace kora_installer::utils::output {
namespace {

// Component is 9 wide, plus two makes 11, more than the 8 of ERoT/CEC; with a space on each side
// the rule is 13 long. An absent cell is written as N/A.
TEST(FormatGrid, HeaderAndRowsWithAbsentCells) {
    const std::vector<TableRow> rows = {
        {"SoC", "V-SOC"}, {"NIC_FW", "24.10"}, {"BMC", std::nullopt}, {"ERoT/CEC", std::nullopt}};
    EXPECT_EQ(format_grid(rows, std::vector<std::string>{"Component", "Target Version"}),
              "╒═════════════╤══════════════════╕\n"
              "│ Component   │ Target Version   │\n"
              "╞═════════════╪══════════════════╡\n"
              "│ SoC         │ V-SOC            │\n"
              "├─────────────┼──────────────────┤\n"
              "│ NIC_FW      │ 24.10            │\n"
              "├─────────────┼──────────────────┤\n"
              "│ BMC         │ N/A              │\n"
              "├─────────────┼──────────────────┤\n"
              "│ ERoT/CEC    │ N/A              │\n"
              "╘═════════════╧══════════════════╛");
}

// PSID-1 is 6 wide, exactly PSID plus two, so it fills its column; the other two columns take
// their width from the header.
TEST(FormatGrid, CellsWiderThanTheirHeaderSetTheWidth) {
    const std::vector<TableRow> rows = {{"HOST", "PSID-1", "SN-1"}};
    EXPECT_EQ(format_grid(rows, std::vector<std::string>{"BMC Host", "PSID", "Serial Num"}),
              "╒════════════╤════════╤══════════════╕\n"
              "│ BMC Host   │ PSID   │ Serial Num   │\n"
              "╞════════════╪════════╪══════════════╡\n"
              "│ HOST       │ PSID-1 │ SN-1         │\n"
              "╘════════════╧════════╧══════════════╛");
}

// The two extra places belong to the header alone: Tool version keeps its own width of 12.
TEST(FormatGrid, WithoutHeaderThereIsNoHeaderRuleAndNoHeaderRoom) {
    EXPECT_EQ(format_grid({{"Tool version", "2.0.3"}}),
              "╒══════════════╤═══════╕\n"
              "│ Tool version │ 2.0.3 │\n"
              "╘══════════════╧═══════╛");
}

TEST(FormatGrid, NoRowsStillDrawsHeaderAndRules) {
    EXPECT_EQ(format_grid({}, std::vector<std::string>{"A", "Bb"}),
              "╒═════╤══════╕\n"
              "│ A   │ Bb   │\n"
              "╞═════╪══════╡\n"
              "╘═════╧══════╛");
}

TEST(FormatGrid, NoColumnsGivesEmptyText) {
    EXPECT_EQ(format_grid({}), "");
    // A header list that is given but empty counts as no columns, just like no header.
    EXPECT_EQ(format_grid({{}}, std::vector<std::string>{}), "");
}

// The colour codes add nine characters to the cell but none to its width, so V1 is padded with
// three spaces as in the plain table.
TEST(FormatGrid, ColourSequencesTakeNoWidth) {
    const std::string plain =
        "╒═══════╕\n"
        "│ Ver   │\n"
        "╞═══════╡\n"
        "│ V1    │\n"
        "├───────┤\n"
        "│ V22   │\n"
        "╘═══════╛";
    const std::string green = "\x1b[32mV1\x1b[0m";
    EXPECT_EQ(format_grid({{green}, {"V22"}}, std::vector<std::string>{"Ver"}),
              core::replace_all(plain, "V1 ", green + " "));
}

// The first cell is two code points though six bytes in UTF-8, so it sets a width of 2, and the
// single accented letter gets one space of padding.
TEST(FormatGrid, WidthsCountCodePoints) {
    EXPECT_EQ(format_grid({{"日本"}, {"ab"}, {"é"}}),
              "╒════╕\n"
              "│ 日本 │\n"
              "├────┤\n"
              "│ ab │\n"
              "├────┤\n"
              "│ é  │\n"
              "╘════╛");
}

// Read as numbers, 24.10 would lose its last zero and 0010 its leading ones. All cells stay as
// written and align left.
TEST(FormatGrid, CellsAreNeverReadAsNumbers) {
    const std::string table =
        format_grid({{"24.10"}, {"7"}, {"1e3"}, {"0010"}}, std::vector<std::string>{"V"});
    for (const char* line : {"│ 24.10 │", "│ 7     │", "│ 1e3   │", "│ 0010  │"})
        EXPECT_NE(table.find(line), std::string::npos) << line << "\n" << table;
}

// The width follows the longest single line, here line one with 8 against Notes plus two with 7.
// The second line leaves the Card cell blank, and no rule is drawn inside the row.
TEST(FormatGrid, MultiLineCellSpreadsItsRow) {
    const std::vector<TableRow> rows = {{"a", "line one\nl2"}, {"bb", "x"}};
    EXPECT_EQ(format_grid(rows, std::vector<std::string>{"Card", "Notes"}),
              "╒════════╤══════════╕\n"
              "│ Card   │ Notes    │\n"
              "╞════════╪══════════╡\n"
              "│ a      │ line one │\n"
              "│        │ l2       │\n"
              "├────────┼──────────┤\n"
              "│ bb     │ x        │\n"
              "╘════════╧══════════╛");
}

// Three cases to keep apart: a cell the row does not have and an empty text both stay blank, while
// an explicit nullopt shows N/A.
TEST(FormatGrid, ShortRowsGetEmptyCellsNotMissingText) {
    EXPECT_EQ(format_grid({{"a"}, {"b", ""}, {"c", std::nullopt}}),
              "╒═══╤═════╕\n"
              "│ a │     │\n"
              "├───┼─────┤\n"
              "│ b │     │\n"
              "├───┼─────┤\n"
              "│ c │ N/A │\n"
              "╘═══╧═════╛");
}

// Columns are separated by two spaces, and the last one is padded too, so lines end in spaces.
// Package plus two is 9, but kora-devel needs 10 and sets that column's rule.
TEST(FormatSimple, HeaderRuleAndPaddedColumns) {
    const std::vector<TableRow> rows = {{"ii", "kora-all", "24.10-1", "Kora meta"},
                                        {"rc", "kora-devel", "1.0", ""}};
    EXPECT_EQ(format_simple(rows, {"Status", "Package", "Version", "Description"}),
              "Status    Package     Version    Description  \n"
              "--------  ----------  ---------  -------------\n"
              "ii        kora-all    24.10-1    Kora meta    \n"
              "rc        kora-devel  1.0                     ");
}

TEST(FormatSimple, NoRowsGivesHeaderAndRule) {
    EXPECT_EQ(format_simple({}, {"Status", "Package"}),
              "Status    Package  \n"
              "--------  ---------");
}

TEST(VisibleWidth, OnlyCompleteColourSequencesAreSkipped) {
    EXPECT_EQ(visible_width("\x1b[1;31mred\x1b[0m"), 3u);
    // A sequence without parameters is still a complete colour sequence.
    EXPECT_EQ(visible_width("\x1b[m"), 0u);
    // Not a colour sequence: every code point shows.
    EXPECT_EQ(visible_width("\x1b[2J"), 4u);
    // Cut off before its closing letter, the sequence hides nothing: the escape and the bracket
    // count one each.
    EXPECT_EQ(visible_width("\x1b["), 2u);
}

}  // namespace
}  // namespace kora_installer::utils::output
