/*
 * Checks how tool output in table form becomes configuration rows, how rows whose current and
 * next-boot values differ become changed names, and how those names become a printed report with a
 * reset instruction. The parsing tests feed text straight to the parser. The query tests run a
 * fake cvxconfig script, so the command line, the exit status, the log and the exception text are
 * covered too. The report tests set reset capabilities directly on each card and compare the whole
 * captured output, which makes order and blank lines part of what is checked.
 */
#include "kora_installer/utils/device/config_analyzer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/firmware/reset_manager.hpp"
#include "support/captured_stdout.hpp"
#include "support/fake_tools.hpp"
#include "support/file_text.hpp"
#include "support/run_log_dir.hpp"

namespace kora_installer::utils::device {
namespace {

using testing::CapturedStdout;
using testing::FakeTools;
using testing::RunLogDir;

// Each row covers one parsing rule. A leading "*" is dropped and "RO" becomes the flag at the end
// of the expected row. PF_LOG_BAR_SIZE has two values instead of three and
// ESWITCH_HAIRPIN_DESCRIPTORS[0] has brackets in its name, and neither gives a row. The word
// "extra" after the third value is ignored. The header comes twice, and the second one neither
// becomes a row nor ends the reading.
const char* const kTable =
    "ADVANCED_PCI_SETTINGS  False(0)  True(1)  True(1)\n"  // before the header: never read
    "Device #1:\n"
    "----------\n"
    "Configurations:                              Default         Current         Next Boot\n"
    "\n"
    "*        LARGE_MTU_TWEAK_64                   2               0               2\n"
    "         ADVANCED_PCI_SETTINGS                False(0)        True(1)         True(1)\n"
    "*        SRIOV_EN                             False(0)        True(1)         True(1)\n"
    "         RO   ADVANCED_TESTABILITY            False(0)        False(0)        False(0)\n"
    "         NUM_OF_VFS                           8               16              8          extra\n"
    "         PF_LOG_BAR_SIZE                      5               5\n"
    "         ESWITCH_HAIRPIN_DESCRIPTORS[0]       128             128             64\n"
    "         CQE_COMPRESSION                      balanced        BALANCED        balanced\n"
    "         LINK_TYPE                            ETH(2)          IB (1)          ETH(2)\n"
    "Configurations:                              Default         Current         Next Boot\n"
    "         NUM_OF_VFS                           8               8               4\n";

TEST(ParseCvxconfigOutput, ReadsRowsAfterTheHeaderOnly) {
    // The order is that of the table, and NUM_OF_VFS stays in twice because rows are not merged by
    // name.
    const std::vector<ConfigParameter> expected{
        {"LARGE_MTU_TWEAK_64", "2", "0", "2"},
        {"ADVANCED_PCI_SETTINGS", "False(0)", "True(1)", "True(1)"},
        {"SRIOV_EN", "False(0)", "True(1)", "True(1)"},
        {"ADVANCED_TESTABILITY", "False(0)", "False(0)", "False(0)", true},
        {"NUM_OF_VFS", "8", "16", "8"},
        {"CQE_COMPRESSION", "balanced", "BALANCED", "balanced"},
        {"LINK_TYPE", "ETH(2)", "IB", "(1)"},  // a value with a blank in it shifts the columns
        {"NUM_OF_VFS", "8", "8", "4"},
    };
    const std::vector<ConfigParameter> parsed = _parse_cvxconfig_output(kTable);
    EXPECT_EQ(parsed, expected);
    std::vector<bool> changes;
    for (const auto& parameter : parsed) changes.push_back(parameter.has_changes);
    // A change means that current and next boot differ as text; the default plays no part.
    // SRIOV_EN goes from True(1) to True(1) and is unchanged although its default is False(0),
    // while BALANCED against balanced counts as a change because case matters. LINK_TYPE is true
    // because the shifted columns compare "IB" with "(1)".
    EXPECT_EQ(changes, (std::vector<bool>{true, false, false, false, true, true, true, true}));
}

TEST(ParseCvxconfigOutput, NothingReadableGivesNoRows) {
    // Among these are a complete row with no header before it and a header followed by a row with
    // one value too few. Both give an empty result instead of an exception.
    for (const char* output : {"", "LARGE_MTU_TWEAK_64  2  0  2\n",
                               "Configurations: Default Current Next Boot\nPF_LOG_BAR_SIZE 5 5\n\n"}) {
        EXPECT_TRUE(_parse_cvxconfig_output(output).empty()) << output;
    }
}

TEST(DeviceConfigAnalysis, ChangedNamesFollowTheRows) {
    const auto card = std::make_shared<VTDevice>("0000:03:00.0", "vt3");
    const DeviceConfigAnalysis changed(card, _parse_cvxconfig_output(kTable));
    // The names are those of the five rows flagged true, in row order. NUM_OF_VFS appears twice
    // since both of its rows changed, 16 to 8 and 8 to 4.
    EXPECT_EQ(changed.changed_parameters,
              (std::vector<std::string>{"LARGE_MTU_TWEAK_64", "NUM_OF_VFS", "CQE_COMPRESSION", "LINK_TYPE",
                                        "NUM_OF_VFS"}));
    EXPECT_TRUE(changed.has_config_changes);
    const DeviceConfigAnalysis unchanged(card, {{"SRIOV_EN", "False(0)", "True(1)", "True(1)"}});
    EXPECT_TRUE(unchanged.changed_parameters.empty());
    EXPECT_FALSE(unchanged.has_config_changes);
}

// Runs the query against a fake cvxconfig that records its arguments and answers by device path. A
// test registers its answers first, then builds cards with matching paths.
class ConfigQuery : public ::testing::Test {
  protected:
    VTDevicePtr card(const std::string& address, std::optional<std::string> pdt) {
        auto device = std::make_shared<VTDevice>(address, "vt3");
        device->set_pdt_address(std::move(pdt));
        return device;
    }
    // The fake answers per device path: `output` and `status` for "-e q" on that path.
    void answer(const std::string& pdt, const std::string& output, int status = 0) {
        // The path is the second argument because the tool is called as "-d path -e q". Earlier
        // branches stay in bodies, so a script written again by a later call still answers for
        // every path registered before. Path and output sit inside single quotes in the shell
        // code, so neither may contain a single quote.
        bodies += "if [ \"$2\" = '" + pdt + "' ]; then printf '%s' '" + output + "'; exit " +
                  std::to_string(status) + "; fi\n";
        // Each argument is written with a "|" after it and each call ends with a newline, which
        // makes argument boundaries visible: one path with a blank in it gives one field, not two.
        // A path without a branch ends with status 3, so a wrong path shows up as a failed query.
        tools.add("cvxconfig", "printf '%s|' \"$@\" >> '" + (tools.dir() / "argv").string() + "'; echo >> '" +
                                   (tools.dir() / "argv").string() + "'\n" + bodies + "exit 3");
    }
    std::string argv() const { return testing::read_file(tools.dir() / "argv"); }

    RunLogDir logs;
    FakeTools tools;
    std::string bodies;
};

TEST_F(ConfigQuery, WithoutADevicePathNothingRuns) {
    answer("/dev/pdt/dv49155_pciconf0", "");
    for (const std::optional<std::string>& pdt :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        // The exception is caught by hand because its exact text matters. FAIL returns from the
        // test when the call comes back without throwing.
        try {
            analyze_device_config_changes(card("0000:03:00.0", pdt));
            FAIL() << "no failure";
        } catch (const DeviceConfigQueryException& failure) {
            EXPECT_STREQ(failure.what(), "No PDT address for 0000:03:00.0 - cannot analyze config changes");
        }
    }
    // A working answer is registered above, so an empty call list shows that the check on the path
    // comes before the tool is started. No card log is written either.
    EXPECT_EQ(tools.calls(), "");
    EXPECT_TRUE(logs.card_logs("0000:03:00.0").empty());
}

TEST_F(ConfigQuery, FailedToolIsRaisedWithItsWholeOutputAndStillLogged) {
    answer("/dev/pdt/dv49155_pciconf0", "-E- Failed to open device\n-E- busy\n", 1);
    try {
        analyze_device_config_changes(card("0000:03:00.0", "/dev/pdt/dv49155_pciconf0"));
        FAIL() << "no failure";
    } catch (const DeviceConfigQueryException& failure) {
        // Both output lines and the final newline are kept in the message, not just the first
        // line.
        EXPECT_STREQ(failure.what(),
                     "Failed to query device configuration for 0000:03:00.0: "
                     "-E- Failed to open device\n-E- busy\n");
    }
    // The log is written before the failure reaches the caller. In its name the colons of the
    // address become underscores and the dot stays, so 0000:03:00.0 turns into 0000_03_00.0.
    EXPECT_EQ(
        logs.card_log("0000:03:00.0", "VT_0000_03_00.0_cvxconfig_config_changes"),
        "Command: cvxconfig -d /dev/pdt/dv49155_pciconf0 -e q\n\n-E- Failed to open device\n-E- busy\n");
}

TEST_F(ConfigQuery, DevicePathReachesTheToolAsOneWord) {
    // The blank would split the path into two words, and the semicolon would start a second
    // command, if the command line went through a shell unquoted.
    const std::string hostile = "/dev/pdt/x y;touch pwned";
    answer(hostile, "Configurations: Default Current Next Boot\nSRIOV_EN 0 1 0\n");
    const auto analysis = analyze_device_config_changes(card("0000:03:00.0", hostile));
    ASSERT_TRUE(analysis);
    EXPECT_EQ(analysis->changed_parameters, std::vector<std::string>{"SRIOV_EN"});
    // Four fields mean four arguments, with the path whole in the second. The missing "pwned" file
    // checked below shows that the part after the semicolon was not run.
    EXPECT_EQ(argv(), "-d|" + hostile + "|-e|q|\n");
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

// The five cards cover the possible verdicts: no path, two changes, output without a table, a
// table without changes, and a failing tool. A failure on the first card must not keep the others
// from being checked.
TEST_F(ConfigQuery, CheckRunGivesOneVerdictPerCardAndKeepsOnlyChanges) {
    answer("/dev/pdt/dv49155_pciconf1",
           "Configurations: Default Current Next Boot\nA 0 1 0\nB 1 1 1\nC 2 3 2\n");
    answer("/dev/pdt/dv49155_pciconf2", "no table here\n");
    answer("/dev/pdt/dv49155_pciconf3", "Configurations: Default Current Next Boot\nB 1 1 1\n");
    // The output holds a real escape byte. The expected text below has the four visible characters
    // \x1b in its place, so tool output cannot drive the terminal.
    answer("/dev/pdt/dv49155_pciconf4", "-E- \x1b[2Jgone\n", 2);
    const VTDeviceList cards{
        card("0000:03:00.0", std::nullopt), card("0000:04:00.0", "/dev/pdt/dv49155_pciconf1"),
        card("0000:05:00.0", "/dev/pdt/dv49155_pciconf2"), card("0000:06:00.0", "/dev/pdt/dv49155_pciconf3"),
        card("0000:07:00.0", "/dev/pdt/dv49155_pciconf4")};
    CapturedStdout out;
    const std::vector<DeviceConfigAnalysis> found = check_all_devices_config_changes(cards);
    // Output without a table gives a warning and then still counts as no changes. The last message
    // ends in two newlines, one from the tool's own output and one from the printed line.
    EXPECT_EQ(
        out.text(),
        "Checking configuration changes on 5 device(s)...\n"
        "\n"
        "Analyzing device 0000:03:00.0...\n"
        "  \u274c Config query failed: No PDT address for 0000:03:00.0 - cannot analyze config changes\n"
        "Analyzing device 0000:04:00.0...\n"
        "  \u2705 Found 2 parameter change(s)\n"
        "Analyzing device 0000:05:00.0...\n"
        "WARN: Could not parse cvxconfig output for 0000:05:00.0\n"
        "  \u2705 No configuration changes\n"
        "Analyzing device 0000:06:00.0...\n"
        "  \u2705 No configuration changes\n"
        "Analyzing device 0000:07:00.0...\n"
        "  \u274c Config query failed: Failed to query device configuration for 0000:07:00.0: "
        "-E- \\x1b[2Jgone\n\n");
    // Cards that failed or have no changes are left out of the result. The kept entry refers to
    // the same device object as the input list, and B is missing from its names because it stays
    // at 1.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].device, cards[1]);
    EXPECT_EQ(found[0].changed_parameters, (std::vector<std::string>{"A", "C"}));
}

TEST(CheckAllDevicesConfigChanges, NoCards) {
    CapturedStdout out;
    EXPECT_TRUE(check_all_devices_config_changes({}).empty());
    EXPECT_EQ(out.text(), "Checking configuration changes on 0 device(s)...\n\n");
}

// Builds a capability map in which each given number is marked as supported. A number that is not
// listed has no entry at all, which differs from an entry marked false.
firmware::CapabilityMap supported(std::initializer_list<const char*> numbers) {
    firmware::CapabilityMap map;
    for (const char* number : numbers) map.set(number, firmware::CapabilityEntry{true, "", false});
    return map;
}

TEST(DisplayConfigChanges, ReportWithTheResetEachCardAllows) {
    const auto make = [](const std::string& address, const std::string& pdt,
                         std::optional<firmware::ResetCapabilities> capabilities,
                         std::vector<ConfigParameter> parameters) {
        auto device = std::make_shared<VTDevice>(address, "vt3");
        device->set_pdt_address(pdt);
        // Setting the capabilities here gives the report its input without running a reset query;
        // an empty optional stands for a card whose capabilities are not known.
        device->reset_manager().reset_capabilities = std::move(capabilities);
        return DeviceConfigAnalysis(device, std::move(parameters));
    };
    // The three sets lead to three different resets. Level 3 together with sync 1 gives the level
    // 3 command. Without the sync entry the choice falls to level 1 with type 4 followed by a
    // reboot. With level 3 alone, neither applies and a power cycle remains.
    firmware::ResetCapabilities both;
    both.reset_levels = supported({"1", "3"});
    both.reset_types = supported({"4"});
    both.reset_sync = supported({"1"});
    firmware::ResetCapabilities level_4;
    level_4.reset_levels = supported({"1", "3"});
    level_4.reset_types = supported({"4"});
    firmware::ResetCapabilities neither;
    neither.reset_levels = supported({"3"});
    // An entry that exists but is marked false must count as unsupported, so looking for the key
    // alone would not be enough.
    neither.reset_levels.set("1", firmware::CapabilityEntry{false, "", false});

    std::vector<DeviceConfigAnalysis> analyses{
        make("0000:03:00.0", "/dev/pdt/dv49155_pciconf0", both,
             {{"X", "2", "0", "2"}, {"Y", "1", "1", "1"}, {"X", "2", "5", "6"}}),
        make("0000:04:00.0", "/dev/pdt/dv49155_pciconf1", level_4, {{"SRIOV_EN", "0", "1\x1b[31m", "0"}}),
        make("0000:05:00.0", "/dev/pdt/dv49155_pciconf2", neither, {{"A", "0", "1", "0"}}),
        make("0000:06:00.0", "/dev/pdt/dv49155_pciconf3", std::nullopt, {{"B", "0", "1", "0"}}),
    };
    // The name is still counted, so the report says two changed parameters for this card and lists
    // just B.
    analyses[3].changed_parameters.push_back("NOT_A_ROW");  // a name without a row prints nothing

    CapturedStdout out;
    display_config_changes(analyses);
    const std::string rule(80, '=');
    // Values are shown as current, then next boot: X with default 2, current 0 and next boot 2
    // prints as 0 to 2. Both X lines show the values of the first row with that name. The card
    // without known capabilities gets a reset line but no command.
    EXPECT_EQ(out.text(), "CONFIGURATION CHANGES DETECTED\n" + rule +
                              "\n"
                              "\u26a0\ufe0f  Some devices have NVCONFIG changes requiring reset activation.\n"
                              "\n"
                              "- Device: 0000:03:00.0 (PDT: /dev/pdt/dv49155_pciconf0)\n"
                              "   Changed Parameters: 2\n"
                              "   * X: 0 \u2192 2\n"
                              "   * X: 0 \u2192 2\n"
                              "   Reset Required: VENTARO_REBOOT (Level 3)\n"
                              "   Command: cvxfwreset -d /dev/pdt/dv49155_pciconf0 -y -l 3 --sync 1 r\n"
                              "\n"
                              "- Device: 0000:04:00.0 (PDT: /dev/pdt/dv49155_pciconf1)\n"
                              "   Changed Parameters: 1\n"
                              "   * SRIOV_EN: 1\\x1b[31m \u2192 0\n"
                              "   Reset Required: SYSTEM_LEVEL_RESET (Level 4)\n"
                              "   Steps:\n"
                              "     1. cvxfwreset -d /dev/pdt/dv49155_pciconf1 -l 1 -t 4 r\n"
                              "     2. reboot  # Warm reboot required\n"
                              "\n"
                              "- Device: 0000:05:00.0 (PDT: /dev/pdt/dv49155_pciconf2)\n"
                              "   Changed Parameters: 1\n"
                              "   * A: 1 \u2192 0\n"
                              "   Reset Required: POWER_CYCLE (Manual)\n"
                              "   Command: ipmitool power cycle\n"
                              "\n"
                              "- Device: 0000:06:00.0 (PDT: /dev/pdt/dv49155_pciconf3)\n"
                              "   Changed Parameters: 2\n"
                              "   * B: 1 \u2192 0\n"
                              "   Reset Required: Power cycle (capabilities unknown)\n"
                              "\n" +
                              rule + "\n");
}

TEST(DisplayConfigChanges, NoCardsWithChanges) {
    CapturedStdout out;
    // With no analyses the heading and the rules are left out and a single line is printed.
    display_config_changes({});
    EXPECT_EQ(out.text(), "No devices found with configuration changes.\n");
}

}  // namespace
}  // namespace kora_installer::utils::device
