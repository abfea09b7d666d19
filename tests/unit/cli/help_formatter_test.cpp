/*
 * Pins the exact text of the usage, help and version output. Most tests format the real option
 * table, so a change to an option's name, help text or order can fail them; one uses a small
 * hand-made spec with a narrow layout to reach the wrapping cases. The formatters return plain
 * strings, which the tests compare whole, by fragment or line by line, with no state shared
 * between tests.
 */
#include "kora_installer/cli/help_formatter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kora_installer/cli/option_table.hpp"
#include "kora_installer/utils/core/text.hpp"

namespace kora_installer::cli {
namespace {

namespace core = utils::core;

std::vector<std::string> lines_of(const std::string& text) {
    return core::split(text, "\n");
}

TEST(HelpPage, UsageWrapsUnderTheProgramNameAndShowsNoHiddenOption) {
    const std::string usage = format_usage(option_table());
    const auto lines = lines_of(usage);
    // Stops the test here if there are too few lines, before lines[0] and lines[1] are indexed.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "usage: kora-installer [-h] [-b IMAGE_BUNDLE] [-r TBUS [TBUS ...]]");
    // Continuation lines are indented by 22, the width of "usage: kora-installer ". The first line
    // is 65 characters long, and a blank plus "[-c CONFIG_FILE]" would make it 82, over the limit
    // of 78.
    EXPECT_EQ(lines[1], "                      [-c CONFIG_FILE] [-p PSID] [-d PDT_DEV]");
    EXPECT_TRUE(core::contains(usage, "[--deferred] [--activate {0,1}] [--pldm FWPKG]\n"));
    EXPECT_TRUE(usage.ends_with("[--iso ISO_OR_URL] [--iso-cidata ISO] [--pldm-force]\n"));
    // These options are still accepted by the parser, as the option parser tests show; they are
    // only left out of the printed pages.
    for (const char* hidden : {"--check-config-changes", "--no-boot-override", "--no-reset"})
        EXPECT_FALSE(core::contains(usage, hidden)) << hidden;
}

TEST(HelpPage, SectionsAndTheHelpColumn) {
    const std::string help = format_help(option_table());
    EXPECT_TRUE(
        help.starts_with(format_usage(option_table()) + "\nUpgrade Ventaro image bundle\n\noptions:\n"));
    EXPECT_TRUE(
        core::contains(help,
                       "\n\nRedfish OOB (VT4 BMC):\n"
                       "  Out-of-band OS install and firmware staging via the BMC Redfish API.\n"
                       "  Mutually exclusive with in-band flags (--image-bundle, --tbus, etc.).\n\n"
                       "  --dpu-bmc HOST                                BMC hostname or IP address.\n"));
    // This invocation ends at column 46, and the two blanks after it put the help text at column
    // 48.
    EXPECT_TRUE(
        core::contains(help,
                       "  -b IMAGE_BUNDLE, --image-bundle IMAGE_BUNDLE  Image bundle to install, can\n"
                       "                                                be vt-bundle or vt-fwbundle\n"));
    EXPECT_TRUE(core::contains(help, "  -v, --version                                 script version\n"));
    // Hyphenated words break after their hyphen, as the usual wrapping does.
    EXPECT_TRUE(core::contains(
        help, "(requires qemu-\n                                                aarch64-static)."));
    for (const char* hidden : {"--check-config-changes", "--no-boot-override", "--no-reset"})
        EXPECT_FALSE(core::contains(help, hidden)) << hidden;
    EXPECT_TRUE(help.ends_with(
        "recovery/downgrade use only;\n                                                requires --pldm.\n"));

    // Counts code points, not bytes, so a non-ASCII character in a help text counts as one.
    for (const std::string& line : lines_of(help)) EXPECT_LE(core::code_point_count(line), 78u) << line;
    // Every help text, first line and continuations, starts in the one help column, at most 50 in.
    const std::string sections = help.substr(help.find("\noptions:\n"));
    // The usage block was cut off first: its lines are indented by 22 and would be taken for help
    // continuations.
    for (const std::string& line : lines_of(sections)) {
        if (!line.starts_with("  -") && !line.starts_with("                ")) continue;
        // The search starts at 3, past the leading blanks, and finds the gap between invocation
        // and help. If an option had no help on its own line, npos + 2 would wrap to 1 and the
        // check would find the dash at column 2 and fail.
        const std::size_t column = line.starts_with("  -") ? line.find("  ", 3) + 2 : 0;
        EXPECT_EQ(line.find_first_not_of(' ', column), 48u) << line;
    }
}

TEST(HelpPage, LongInvocationsPutTheirHelpOnTheNextLine) {
    // With help at column 20, the 35-character long invocation leaves no room, so its help moves
    // down, while "-s" is padded to 20. In the usage, the same option needs 12 + 35 = 47 columns,
    // more than the width of 40, and stays unbroken on its own line.
    ParserSpec spec{"prog", std::nullopt, "prog 1", HelpLayout{.width = 40, .max_help_position = 20}, {}};
    spec.groups.push_back(
        {"options",
         std::nullopt,
         {{{"--a-rather-long-option-name"}, "long", OptionKind::kText, "help text here", "VALUE", {}, false},
          {{"-s"}, "short", OptionKind::kFlag, "short one", std::nullopt, {}, false},
          {{"-q"}, "quiet", OptionKind::kFlag, "", std::nullopt, {}, false}}});
    EXPECT_EQ(format_help(spec),
              "usage: prog\n"
              "            [--a-rather-long-option-name VALUE]\n"
              "            [-s] [-q]\n"
              "\n"
              "options:\n"
              "  --a-rather-long-option-name VALUE\n"
              "                    help text here\n"
              "  -s                short one\n"
              "  -q\n");
}

TEST(HelpPage, VersionIsTheProgramNameAndVersion) {
    // The version is spelled out here and in the bundled flags test of the option parser; both
    // change with it.
    EXPECT_EQ(format_version(option_table()), "kora-installer 2.0.3\n");
}

}  // namespace
}  // namespace kora_installer::cli
