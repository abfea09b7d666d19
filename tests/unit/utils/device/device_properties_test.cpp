/*
 * Feeds tool output to the parsers as plain text, then drives DevicePropertiesManager against
 * scripted command-line tools and checks what ends up on the card. The parser tests need no
 * fixture, while the PropertyQueries tests share a log directory and a set of fake tools that
 * record their calls. populate_ignis_dict has to run before set_psid and set_running_dual_fw,
 * because those two read the card's dictionary and start no tool. The setters for mode, part and
 * serial number, and privilege each run a tool of their own. Expectations cover the card's fields,
 * the exact command lines, the log files and the printed text.
 */
#include "kora_installer/utils/device/device_properties.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/captured_stdout.hpp"
#include "support/fake_tools.hpp"
#include "support/file_text.hpp"
#include "support/run_log_dir.hpp"

namespace kora_installer::utils::device {
namespace {

using testing::read_file;

// Copies the pairs in iteration order, so a comparison checks the position of each key as well as
// its value.
std::vector<std::pair<std::string, std::string>> entries(const IgnisDict& dict) {
    return {dict.begin(), dict.end()};
}

TEST(ParseIgnisOutput, KeyLinesContinuationsAndNoise) {
    // An indented line continues the last key even when it holds a colon, as "Base GUID:" does. An
    // indented line before the first key is dropped. The unindented line without a colon is
    // skipped but does not end the entry, so "Base MAC:" still joins Description after it.
    const std::string output =
        "   orphan continuation\n"
        "Image type:            FS4\n"
        "FW Version:      32.41.1000   \r\n"
        "FW Version(Running):\n"
        "Description:     UID                GuidsNumber\n"
        "\tBase GUID:      e8ebd30300aa1b2c        16\n"
        "loose line without colon\n"
        "        Base MAC:  e8ebd3aa1b2c        16\r"
        "\n"
        "PSID:   VT_0000000042\n"
        "Security Attributes:   secure-fw, dev:debug\n"
        "PSID:   VT_0000000043\n"
        "  later\n";
    // Continuations are trimmed and joined with one blank, while runs of blanks inside them stay.
    // A key with nothing after its colon is kept with an empty value. The second PSID line
    // replaces the value but keeps the first one's position, and "later" is then appended to PSID,
    // not to Security Attributes, which stands last in the map.
    EXPECT_EQ(entries(parse_ignis_output(output)),
              (std::vector<std::pair<std::string, std::string>>{
                  {"Image type", "FS4"},
                  {"FW Version", "32.41.1000"},
                  {"FW Version(Running)", ""},
                  {"Description",
                   "UID                GuidsNumber Base GUID:      e8ebd30300aa1b2c        16 Base MAC:  "
                   "e8ebd3aa1b2c        16"},
                  {"PSID", "VT_0000000043 later"},
                  {"Security Attributes", "secure-fw, dev:debug"},
              }));
}

TEST(ParseDeviceMode, DecisionTokenRules) {
    // The third word of a line naming the parameter decides: containing DISABLED means NIC,
    // anything else means DPU. Lines of five or more words lose their first word beforehand, so "*
    // EMBEDDED_CPU_MODE X DISABLED(0) y" is judged by DISABLED(0). With several deciding lines the
    // last one wins, and a line too short to decide leaves an earlier decision standing.
    const struct {
        const char* output;
        // Passed on as the tool's success. A failed run can still decide a mode when its line
        // carries a real value, as the last two rows show.
        bool succeeded;
        std::optional<DeviceMode> mode;
    } cases[] = {
        {"EMBEDDED_CPU_MODE  EMBEDDED_CPU(1)  x\n", true, DeviceMode::DPU},
        {"        EMBEDDED_CPU_MODE     DISABLED(0)  \n", true, std::nullopt},  // two tokens: no decision
        {"Cfg EMBEDDED_CPU_MODE  X  DISABLED(0)\n", true, DeviceMode::DPU},     // four tokens: third is "X"
        {"* EMBEDDED_CPU_MODE  X  DISABLED(0) y\n", true, DeviceMode::NIC},     // five: first dropped
        {"a b EMBEDDED_CPU_MODE x DISABLED y\n", true, DeviceMode::DPU},        // six: only one dropped
        {"Cfg EMBEDDED_CPU_MODE NOT_DISABLED_X\n", true, DeviceMode::NIC},      // substring test
        {"EMBEDDED_CPU_MODE a DISABLED\nEMBEDDED_CPU_MODE a ENABLED\n", true, DeviceMode::DPU},
        {"EMBEDDED_CPU_MODE a ENABLED\nEMBEDDED_CPU_MODE a DISABLED\n", true, DeviceMode::NIC},
        {"EMBEDDED_CPU_MODE a DISABLED\nEMBEDDED_CPU_MODE short\n", true, DeviceMode::NIC},
        {"Configurations:\n", true, std::nullopt},
        // A failing tool's message names the parameter without deciding anything.
        {"-E- Failed to query EMBEDDED_CPU_MODE: no such device\n", false, std::nullopt},
        {"x EMBEDDED_CPU_MODE ENABLED(1)\n", false, DeviceMode::DPU},
        {"x EMBEDDED_CPU_MODE DISABLED(0)\n", false, DeviceMode::NIC},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_device_mode(c.output, c.succeeded), c.mode) << c.output << " ok=" << c.succeeded;
    }
}

// The value ends at the first blank, so "rev 2" is cut off, and the later part number SECOND does
// not replace the first.
TEST(ParseVitalProductNumbers, FirstWordOfTheFirstMatch) {
    const auto both = parse_vital_product_numbers(
        "\tVital Product Data\n\t\tRead-only fields:\n"
        "\t\t\t[PN] Part number: 900-9D3B6-00CV-AA0 rev 2\n"
        "\t\t\t[SN] Serial number: VT2401X00123\n"
        "\t\t\t[PN] Part number: SECOND\n");
    EXPECT_EQ(both.part_number, "900-9D3B6-00CV-AA0");
    EXPECT_EQ(both.serial_number, "VT2401X00123");
    // A missing field gives nullopt, not an empty string, so callers can tell "not reported" from
    // a reported value.
    const auto none = parse_vital_product_numbers("03:00.0 Ethernet controller: something\n");
    EXPECT_EQ(none.part_number, std::nullopt);
    EXPECT_EQ(none.serial_number, std::nullopt);
}

TEST(ParsePrivileged, FirstLevelLineDecides) {
    // The search for "level" is case-sensitive and may match in mid-line, as in "privilege level".
    // PRIVILEGED has to end that line, apart from line-break characters. Once a level line says
    // RESTRICTED, a later PRIVILEGED line cannot change the answer.
    const struct {
        const char* output;
        bool privileged;
    } cases[] = {
        {"Host configuration:\nlevel: PRIVILEGED\n", true},
        {"level: RESTRICTED\nlevel: PRIVILEGED\n", false},
        {"Level: PRIVILEGED\n", false},
        {"level PRIVILEGED extra\n", false},
        {"nothing here\n", false},
        {"privilege level\tPRIVILEGED\r\n", true},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_privileged(c.output), c.privileged) << c.output;
}

// GoogleTest builds a new fixture object for each test, so the call record and the log directory
// belong to one test alone.
class PropertyQueries : public ::testing::Test {
  protected:
    testing::RunLogDir logs_;
    testing::FakeTools tools_;
};

TEST_F(PropertyQueries, EachToolRunsOnTheCardAddressAndIsLoggedInTheCardFolder) {
    tools_.add(
        "ignis",
        "printf 'PSID:  VT_0000000042 \\nFW Version: 32.41.1000\\nFW Version(Running): 32.40.1000\\n'");
    // Three words, with DISABLED(0) as the third, so the mode comes out as NIC.
    tools_.add("cvxconfig", "echo '        EMBEDDED_CPU_MODE  Cfg  DISABLED(0)'");
    tools_.add("lspci", "printf '[PN] Part number: P-1\\n[SN] Serial number: S-1\\n'");
    tools_.add("cvxprivhost", "echo 'level: PRIVILEGED'");
    VTDevice card("0000:03:00.0", "vt3");
    DevicePropertiesManager manager(card);
    testing::CapturedStdout out;
    EXPECT_TRUE(manager.populate_ignis_dict());
    manager.set_psid();
    manager.set_running_dual_fw();
    manager.set_device_mode();
    manager.set_nic_part_and_serial_number();
    manager.set_privileged_mode();

    EXPECT_EQ(card.psid(), "VT_0000000042");
    EXPECT_TRUE(card.running_dual_fw());
    EXPECT_EQ(card.mode(), "NIC");
    EXPECT_EQ(card.part_number(), "P-1");
    EXPECT_EQ(card.serial_number(), "S-1");
    EXPECT_EQ(card.configuration.privileged_state, PrivilegedState::ENABLED);
    EXPECT_EQ(out.text(), "");
    // Six manager calls lead to four tool runs: the PSID and dual-firmware setters reuse the ignis
    // result, and one lspci run supplies both part and serial number.
    EXPECT_EQ(tools_.calls(),
              "ignis -d 0000:03:00.0 q full\n"
              "cvxconfig -d 0000:03:00.0 -e q EMBEDDED_CPU_MODE\n"
              "lspci -s 0000:03:00.0 -vvv\n"
              "cvxprivhost -d 0000:03:00.0 q\n");
    // Log names carry the address with its colons turned into underscores, so 0000:03:00.0 becomes
    // VT_0000_03_00.0, followed by the query's own suffix.
    const auto folder = logs_.card_folder("0000:03:00.0");
    for (const char* base :
         {"VT_0000_03_00.0_ignis_cmd_output", "VT_0000_03_00.0_cvxconfig_check_nic_mode_cmd_output",
          "VT_0000_03_00.0_lspci_verbose_cmd_output", "VT_0000_03_00.0_cvxprivhost_cmd_output"}) {
        EXPECT_EQ(testing::RunLogDir::logs(folder, base).size(), 1u) << base;
    }
    // A log starts with the command line and a blank line, and the tool's output follows
    // unchanged.
    EXPECT_EQ(read_file(testing::RunLogDir::logs(folder, "VT_0000_03_00.0_cvxprivhost_cmd_output").at(0)),
              "Command: cvxprivhost -d 0000:03:00.0 q\n\nlevel: PRIVILEGED\n");
}

TEST_F(PropertyQueries, FailingToolsLeaveTheDocumentedValues) {
    // The output claims PRIVILEGED while the exit status is 3, so the DISABLED result expected
    // below shows that the status outweighs the text.
    for (const char* tool : {"ignis", "lspci", "cvxprivhost"})
        tools_.add(tool, "echo 'level: PRIVILEGED'; exit 3");
    tools_.add("cvxconfig", "echo '-E- Failed to query EMBEDDED_CPU_MODE: busy'; exit 1");
    VTDevice card("0000:03:00.0", "vt2");
    // Old values are planted first to tell "left alone" from "cleared". A failed ignis run keeps
    // the previous dictionary, whereas failed mode and lspci queries reset their fields to
    // nullopt.
    card.ignis_dict.set("PSID", "OLD");
    card.set_part_number("stale");
    card.set_mode("DPU");
    DevicePropertiesManager manager(card);
    testing::CapturedStdout out;
    EXPECT_FALSE(manager.populate_ignis_dict());
    manager.set_device_mode();
    manager.set_nic_part_and_serial_number();
    manager.set_privileged_mode();

    EXPECT_EQ(entries(card.ignis_dict), (std::vector<std::pair<std::string, std::string>>{{"PSID", "OLD"}}));
    EXPECT_EQ(card.mode(), std::nullopt);
    EXPECT_EQ(card.part_number(), std::nullopt);
    EXPECT_EQ(card.configuration.privileged_state, PrivilegedState::DISABLED);
    // There are three error lines for four failing tools: an undecided mode is not reported on
    // stdout.
    EXPECT_EQ(out.text(),
              "ERROR: Failed to run ignis command (ignis -d 0000:03:00.0 q full) for 0000:03:00.0\n"
              "ERROR: Failed to get part number and serial number for VT device 0000:03:00.0\n"
              "ERROR: Failed to get privileged firmware state for VT device 0000:03:00.0\n");
    EXPECT_EQ(testing::RunLogDir::logs(logs_.card_folder("0000:03:00.0"), "VT_0000_03_00.0_ignis_cmd_output")
                  .size(),
              1u)
        << "a failed query is logged too";
}

TEST_F(PropertyQueries, PsidAndDualFirmwareComeFromTheMapAlone) {
    VTDevice card("0000:03:00.0", "vt4");
    // With no PSID key in the dictionary, set_psid leaves the earlier value in place instead of
    // clearing it.
    card.set_psid("KEEP");
    DevicePropertiesManager manager(card);
    manager.set_psid();
    manager.set_running_dual_fw();
    EXPECT_EQ(card.psid(), "KEEP");
    EXPECT_FALSE(card.running_dual_fw());
    // The presence of the key is what counts. Even an empty running version marks the card as
    // running dual firmware, so no version comparison takes place here.
    card.ignis_dict.set("FW Version(Running)", "");
    manager.set_running_dual_fw();
    EXPECT_TRUE(card.running_dual_fw());
    EXPECT_EQ(tools_.calls(), "");
}

TEST_F(PropertyQueries, HostileAddressStaysOneWord) {
    // The fake tool writes its second argument, the word after -d, to a file one level above its
    // own folder. Reading that file back shows exactly what the tool received.
    tools_.add("ignis", "printf '%s\\n' \"$2\" > \"$(dirname \"$0\")/../arg\"; echo 'PSID: X'");
    // The address mixes quotes, a command separator, a command substitution and a line break. If a
    // shell split or expanded it, the recorded argument would differ, or pwned or pwned2 would
    // appear in the working directory.
    const std::string address = "0000:03:00.0'; touch pwned; echo '$(touch pwned2)\nx";
    VTDevice card(address, "vt3");
    testing::CapturedStdout out;
    // The manager is a temporary that is gone after this statement. The results outlive it because
    // they are stored in the card it was given.
    EXPECT_TRUE(DevicePropertiesManager(card).populate_ignis_dict());
    EXPECT_EQ(read_file(tools_.dir() / "arg"), address + "\n");
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_FALSE(std::filesystem::exists("pwned2"));
    EXPECT_EQ(card.psid(), std::nullopt) << "set_psid was not asked";
    EXPECT_EQ(card.ignis_dict.at("PSID"), "X");
}

}  // namespace
}  // namespace kora_installer::utils::device
