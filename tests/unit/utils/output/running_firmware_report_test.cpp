/*
 * Prints cards through the running firmware report, captures the output and compares it with the
 * expected text. The cards are built in memory with the shared helpers, and read_report splits the
 * captured text into plain lines and grid cells, so framing and table content are checked apart.
 * The capture has to exist before the report is called. It keeps a terminal copy and a log copy,
 * which differ when a card's text holds control characters.
 */
#include "kora_installer/utils/output/running_firmware_report.hpp"

#include <gtest/gtest.h>

#include "kora_installer/utils/device/vt_device.hpp"
#include "report_cards.hpp"
#include "support/captured_stdout.hpp"

namespace kora_installer::utils::output {
namespace {

using device::FirmwareComponent;
using testing::card;
using testing::Lines;
using testing::read_report;
using testing::set_running;
const std::string& kEquals = testing::EQUALS;
const std::string& kDashes = testing::DASHES;

// With no cards the heading, both rules and the blank line between them are still printed.
TEST(RunningFirmwareReport, NoCardsFrameNothing) {
    kora_installer::testing::CapturedStdout out;
    display_running_firmware_info({});
    EXPECT_EQ(out.text(), "\nCurrent Firmware Information:\n" + kEquals + "\n\n" + kEquals + "\n");
}

// The pending column is decided per card, so grids in one report may differ in width.
TEST(RunningFirmwareReport, EachCardDecidesItsPendingColumn) {
    auto vt2 = card("vt2", "0000:03:00.0", "SN1", "");
    // The pending ATF equals the running one and NIC has no pending version, so neither counts and
    // this card's grid keeps two columns.
    set_running(*vt2, FirmwareComponent::ATF, "4.9.0", "4.9.0");
    set_running(*vt2, FirmwareComponent::NIC, "24.41.1000");
    auto vt4 = card("vt4", "0000:af:00.0", "SN2", "VT_0000000042");
    set_running(*vt4, FirmwareComponent::NIC, "40.41.1000", "40.42.1000");
    auto vt3 = card("vt3", "0000:b0:00.0");

    kora_installer::testing::CapturedStdout out;
    display_running_firmware_info({vt2, vt4, vt3});
    const auto report = read_report(out.text());
    // Dashes stand between cards only; the last card is followed by the closing rule. An empty
    // PSID prints as empty while an absent one prints as N/A, and the final empty line comes from
    // splitting after the last newline.
    EXPECT_EQ(
        report.lines,
        (Lines{"", "Current Firmware Information:", kEquals, "Device: 0000:03:00.0 (PSID: , Type: VT2)",
               "<grid>", "", kDashes, "", "Device: 0000:af:00.0 (PSID: VT_0000000042, Type: VT4)", "<grid>",
               "", kDashes, "", "Device: 0000:b0:00.0 (PSID: N/A, Type: VT3)", "<grid>", "", kEquals, ""}));
    EXPECT_EQ(report.grids.at(0), (testing::GridCells{{"Component", "Current Version (Running)"},
                                                      {"ATF", "4.9.0"},
                                                      {"UEFI", "N/A"},
                                                      {"NIC_FW", "24.41.1000"},
                                                      {"BMC", "N/A"},
                                                      {"CEC", "N/A"}}));
    // One pending component is enough to give every row the column; rows without a pending version
    // show N/A.
    EXPECT_EQ(report.grids.at(1),
              (testing::GridCells{{"Component", "Current Version (Running)", "Current Version (Pending)"},
                                  {"ATF", "N/A", "N/A"},
                                  {"UEFI", "N/A", "N/A"},
                                  {"NIC_FW", "40.41.1000", "40.42.1000"},
                                  {"BMC", "N/A", "N/A"},
                                  {"CEC", "N/A", "N/A"}}));
    // A card with no versions at all still gets its grid, with two columns.
    EXPECT_EQ(report.grids.at(2).front(),
              (std::vector<std::string>{"Component", "Current Version (Running)"}));
}

// The carriage return and newline in the PSID would otherwise break the heading line on the
// terminal; the log keeps them as read.
TEST(RunningFirmwareReport, CardTextsInTheHeadingReachTheTerminalSpelledOut) {
    auto vt3 = card("vt3", "0000:03:00.0", "SN1", "VT\r\n42");
    kora_installer::testing::CapturedStdout out;
    display_running_firmware_info({vt3});
    EXPECT_NE(out.text().find("\nDevice: 0000:03:00.0 (PSID: VT\\r\\n42, Type: VT3)\n"), std::string::npos);
    EXPECT_NE(out.log_text().find("\nDevice: 0000:03:00.0 (PSID: VT\r\n42, Type: VT3)\n"), std::string::npos);
}

}  // namespace
}  // namespace kora_installer::utils::output
