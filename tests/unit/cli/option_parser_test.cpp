/*
 * Runs the parser over the real option table and checks what comes back: either parsed values or
 * an exit with a status and the text for each output stream. The main test is a table of word
 * lists; values_of() flattens successful results into one map of strings, and usage_failure()
 * builds the full error text around the expected message. Two further tests cover bundled short
 * flags and the recorded position of each value.
 */
#include "kora_installer/cli/option_parser.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "kora_installer/cli/help_formatter.hpp"
#include "kora_installer/cli/option_table.hpp"

namespace kora_installer::cli {
namespace {

// The words exclude the program name, so index 0 is the first argument.
ParseOutcome parse(const std::vector<std::string>& words) {
    return parse_options(option_table(), words);
}

// Builds the usage from the same table as the parser, so the cases below list only the message and
// need no change when the usage text does.
std::string usage_failure(const std::string& message) {
    return format_usage(option_table()) + "kora-installer: error: " + message + "\n";
}

// What a word list must give: an exit with its streams, or these parsed values (text, list and integer
// values are compared by their text, lists joined by "|").
struct Case {
    std::vector<std::string> words;
    int status = -1;  // -1: parsing succeeds
    // Only the part after "error: "; compared when status is 2.
    std::string error;
    std::map<std::string, std::string> values;
};

// Merges the four kinds of result by destination name, so one comparison also catches a value that
// should not be there. An option that was not given has no entry.
std::map<std::string, std::string> values_of(const ParsedOptions& parsed) {
    std::map<std::string, std::string> values;
    for (const auto& flag : parsed.flags) values[flag] = "true";
    for (const auto& [dest, text] : parsed.texts) values[dest] = text;
    // Integers lose their spelling: both "01" and "+1" come out as "1".
    for (const auto& [dest, number] : parsed.integers) values[dest] = std::to_string(number);
    for (const auto& [dest, list] : parsed.lists) {
        std::string joined;
        // The separator goes in only once something has been joined: "a", "b" gives "a|b".
        for (const auto& item : list) joined += (joined.empty() ? "" : "|") + item;
        values[dest] = joined;
    }
    return values;
}

TEST(OptionParser, ReadsWordsAsTheUsualOptionParsersDo) {
    // Two orders matter here. An ambiguous prefix is reported even after "-h", so option names are
    // resolved before any option acts. A bad value is reported only when its turn comes:
    // "--activate 5 -h" fails, while in "--bogus -h" the help wins because unknown words wait
    // until the end. Ambiguity messages quote the whole word, as in "--bmc=x".
    const std::vector<Case> cases = {
        // Exact names beat prefixes; prefixes must be unambiguous, hidden options included.
        {{"--pldm", "p"}, -1, "", {{"pldm_bundle", "p"}}},
        {{"--iso", "i"}, -1, "", {{"iso", "i"}}},
        {{"--image", "b"}, -1, "", {{"image_bundle", "b"}}},
        {{"--check-c", "--no-r"}, -1, "", {{"check_config_changes", "true"}, {"no_reset", "true"}}},
        {{"--pld", "p"}, 2, "ambiguous option: --pld could match --pldm, --pldm-force", {}},
        {{"--is", "i"}, 2, "ambiguous option: --is could match --iso, --iso-cidata", {}},
        {{"--show-k"},
         2,
         "ambiguous option: --show-k could match --show-kora-info, --show-kora-host-info",
         {}},
        {{"--bmc=x"}, 2, "ambiguous option: --bmc=x could match --bmc-user, --bmc-password", {}},
        {{"--no"}, 2, "ambiguous option: --no could match --no-boot-override, --no-reset", {}},
        {{"-h", "--pld"}, 2, "ambiguous option: --pld could match --pldm, --pldm-force", {}},
        // Help, version and value errors are taken left to right; unknown words are reported last.
        {{"-h", "--bogus"}, 0, "", {}},
        {{"--bogus", "-h"}, 0, "", {}},
        {{"--activate", "5", "-h"}, 2, "argument --activate: invalid choice: 5 (choose from 0, 1)", {}},
        {{"stray", "--bogus", "-x", "--", "-b"}, 2, "unrecognized arguments: stray --bogus -x -- -b", {}},
        // Repeats: texts keep the last value, lists are replaced, appends collect.
        {{"-b", "a", "--image-bundle", "b"}, -1, "", {{"image_bundle", "b"}}},
        {{"--tbus", "a", "b", "--tbus", "c"}, -1, "", {{"tbus", "c"}}},
        {{"--dpu-bmc", "h1", "--dpu-bmc=h2"}, -1, "", {{"dpu_bmc", "h1|h2"}}},
        {{"--exclude", "a", "b", "-p", "x"}, -1, "", {{"exclude", "a|b"}, {"psid", "x"}}},
        {{"--tbus=a", "b"}, 2, "unrecognized arguments: b", {}},
        {{"--tbus"}, 2, "argument -r/--tbus: expected at least one argument", {}},
        {{"--exclude", "--compare"}, 2, "argument --exclude: expected at least one argument", {}},
        // A word beginning with "-" is an option unless it reads as a negative number or holds a blank.
        {{"--bmc-password", "-x"}, 2, "argument --bmc-password: expected one argument", {}},
        {{"--bmc-password=-x"}, -1, "", {{"bmc_password", "-x"}}},
        {{"--bmc-password", "-5"}, -1, "", {{"bmc_password", "-5"}}},
        {{"--bmc-password", "-.5"}, -1, "", {{"bmc_password", "-.5"}}},
        {{"--bmc-password", "-a b"}, -1, "", {{"bmc_password", "-a b"}}},
        {{"-b"}, 2, "argument -b/--image-bundle: expected one argument", {}},
        {{"-b", "--", "x"}, 2, "argument -b/--image-bundle: expected one argument", {}},
        // Joined values.
        {{"-bFILE"}, -1, "", {{"image_bundle", "FILE"}}},
        {{"-b=FILE"}, -1, "", {{"image_bundle", "FILE"}}},
        {{"--psid="}, -1, "", {{"psid", ""}}},
        {{"--compare=1"}, 2, "argument --compare: ignored explicit argument '1'", {}},
        {{"--pldm-f=yes"}, 2, "argument --pldm-force: ignored explicit argument 'yes'", {}},
        {{"-hx"}, 2, "argument -h/--help: ignored explicit argument 'x'", {}},
        // --activate takes what int() takes, and only 0 or 1.
        {{"--activate", "01"}, -1, "", {{"activate", "1"}}},
        {{"--activate", "+1"}, -1, "", {{"activate", "1"}}},
        {{"--activate", " 1 "}, -1, "", {{"activate", "1"}}},
        {{"--activate=0"}, -1, "", {{"activate", "0"}}},
        {{"--activate", "-1"}, 2, "argument --activate: invalid choice: -1 (choose from 0, 1)", {}},
        {{"--activate", "123456789012345678901234567890"},
         2,
         "argument --activate: invalid choice: 123456789012345678901234567890 (choose from 0, 1)",
         {}},
        {{"--activate", "1.0"}, 2, "argument --activate: invalid int value: '1.0'", {}},
        {{"--activate", "it's"}, 2, "argument --activate: invalid int value: \"it's\"", {}},
        {{"--activate"}, 2, "argument --activate: expected one argument", {}},
        {{}, -1, "", {}},
    };
    for (const Case& c : cases) {
        // Adds the word list to each failure message, since all cases share the same assertion
        // lines.
        SCOPED_TRACE(::testing::PrintToString(c.words));
        const ParseOutcome outcome = parse(c.words);
        if (c.status < 0) {
            // The message after << is evaluated only when the assertion fails, so std::get does
            // not throw for a successful parse.
            ASSERT_TRUE(std::holds_alternative<ParsedOptions>(outcome)) << std::get<ParserExit>(outcome).err;
            // Compares the complete map, so the last case, with no words, also proves that no
            // defaults are reported as given.
            EXPECT_EQ(values_of(std::get<ParsedOptions>(outcome)), c.values);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<ParserExit>(outcome));
        const ParserExit& exit = std::get<ParserExit>(outcome);
        EXPECT_EQ(exit.status, c.status);
        if (c.status == 2) {
            // Errors go to the error stream alone, with the usage in front.
            EXPECT_EQ(exit.err, usage_failure(c.error));
            EXPECT_EQ(exit.out, "");
        } else {
            // Both status 0 cases in the table ask for help, so the help page is the only output
            // expected here; a version case would need its own branch.
            EXPECT_EQ(exit.out, format_help(option_table()));
            EXPECT_EQ(exit.err, "");
        }
    }
}

TEST(OptionParser, BundledShortFlagsRunInOrder) {
    // The first flag that exits wins, so "-hv" prints help and "-vh" the version. By contrast,
    // "-hx" in the table above is an error, because x is no flag. If parse() returned values
    // instead, std::get would throw and fail the test.
    const auto help_first = std::get<ParserExit>(parse({"-hv"}));
    EXPECT_EQ(help_first.out, format_help(option_table()));
    const auto version_first = std::get<ParserExit>(parse({"-vh"}));
    EXPECT_EQ(version_first.out, "kora-installer 2.0.3\n");
    EXPECT_EQ(version_first.status, 0);
}

TEST(OptionParser, RecordsWhereEveryValueStands) {
    // Each source is a word index and the offset in that word where the value begins. The words
    // count from 0, option names included, so "a" is word 1 and "t1" is word 6.
    const auto parsed = std::get<ParsedOptions>(
        parse({"--bmc-password", "a", "--bmc-pass=b", "-bX", "--tbus", "t0", "t1", "--compare"}));
    // Both occurrences are recorded, although a repeated text option keeps only its last value.
    // "--bmc-pass=" is 11 characters long, so "b" begins at offset 11 of word 2; the offset
    // follows the abbreviated spelling, not the full name.
    EXPECT_EQ(parsed.sources.at("bmc_password"), (std::vector<ValueSource>{{1, 0}, {2, 11}}));
    // In "-bX" the value follows the two characters of the flag.
    EXPECT_EQ(parsed.sources.at("image_bundle"), (std::vector<ValueSource>{{3, 2}}));
    // One source for each list item, in order.
    EXPECT_EQ(parsed.sources.at("tbus"), (std::vector<ValueSource>{{5, 0}, {6, 0}}));
    // A flag takes no value, so it has no entry at all, not even an empty one.
    EXPECT_FALSE(parsed.sources.contains("compare"));
}

}  // namespace
}  // namespace kora_installer::cli
