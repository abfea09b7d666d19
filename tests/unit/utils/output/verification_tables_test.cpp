/*
 * Checks the per-device tables printed after an installation: which columns a card gets, which
 * cells are coloured and how missing values appear. Captured output goes through read_report,
 * which separates the surrounding lines from the table cells, so layout text and cell contents are
 * compared apart. Colour codes stay inside the cells, which lets a test tell a matching version
 * from a mismatched one.
 */
#include "kora_installer/utils/output/verification_tables.hpp"

#include <gtest/gtest.h>

#include "install_reports_fixture.hpp"
#include "support/captured_stdout.hpp"

namespace kora_installer::utils::output {
namespace {

using device::FirmwareComponent;
using testing::GridCells;
using testing::Lines;
using testing::read_report;
using testing::set_after;
using testing::upgraded_vt3;
using testing::verified;

// These are terminal codes for a green background, a yellow background and a return to normal. A
// coloured cell must end with the reset, or the colour would run on into the rest of the table.
const std::string kGreen = "\x1b[42m";
const std::string kYellow = "\x1b[43m";
const std::string kReset = "\x1b[0m";

TEST(VerificationTables, EachCardGetsItsOwnTableAndOnlyCardsWithPendingGetThePendingColumn) {
    auto plain = upgraded_vt3("0000:3b:00.0", "SN1");
    // Clearing the version from before the upgrade makes that cell "N/A", while the post-upgrade
    // cell still matches the target and stays green.
    plain->firmware.set_version(FirmwareComponent::CEC, device::FirmwareState::PRE_RUNNING, std::nullopt);
    set_after(*plain, FirmwareComponent::BMC, "25.03");  // a mismatch stays uncoloured
    auto pending = upgraded_vt3("0000:af:00.0", "SN2");
    pending->set_psid(std::nullopt);
    set_after(*pending, FirmwareComponent::NIC, "32.41.1000", "32.42.1000");

    kora_installer::testing::CapturedStdout out;
    display_verification_results({verified(plain), verified(pending)});
    const auto report = read_report(out.text());
    // Each "<grid>" marks the place of one table. The dashes stand between the two devices, with
    // none after the last.
    EXPECT_EQ(report.lines, (Lines{"", "Post-installation verification results:", "",
                                   "Verification for device: 0000:3b:00.0 (PSID: VT_0000000042)", "<grid>",
                                   "", testing::DASHES, "", "",
                                   "Verification for device: 0000:af:00.0 (PSID: N/A)", "<grid>", ""}));
    ASSERT_EQ(report.grids.size(), 2u);
    EXPECT_EQ(report.grids[0],
              (GridCells{{"Component", "Pre Upgrade", "Target (Offline)", "Post Upgrade"},
                         {"ATF", "4.9.0", "4.10.0", kGreen + "4.10.0" + kReset},
                         {"UEFI", "4.9.0-7", "4.10.0-42", kGreen + "4.10.0-42" + kReset},
                         {"NIC_FW", "32.41.1000", "32.42.1000", kGreen + "32.42.1000" + kReset},
                         {"BMC", "25.01", "25.04", "25.03"},
                         {"CEC", "N/A", "00.02.0195", kGreen + "00.02.0195" + kReset}}));
    EXPECT_EQ(report.grids[1][0],
              (std::vector<std::string>{"Component", "Pre Upgrade", "Target (Offline)",
                                        "Post Upgrade (Running)", "Post Upgrade (Pending)"}));
    // This card has a pending version for the NIC only, so other rows fill the extra column with
    // an uncoloured "N/A".
    EXPECT_EQ(report.grids[1][1],
              (std::vector<std::string>{"ATF", "4.9.0", "4.10.0", kGreen + "4.10.0" + kReset, "N/A"}));
    // The running version is still the old one and stays plain. The pending one equals the target
    // and is yellow, as it is not active yet.
    EXPECT_EQ(report.grids[1][3], (std::vector<std::string>{"NIC_FW", "32.41.1000", "32.42.1000",
                                                            "32.41.1000", kYellow + "32.42.1000" + kReset}));
}

TEST(VerificationTables, RuntimeModeTurnsAMatchingPendingCellGreen) {
    auto card = upgraded_vt3("0000:3b:00.0", "SN1");
    set_after(*card, FirmwareComponent::NIC, "32.41.1000", "32.42.1000");
    kora_installer::testing::CapturedStdout out;
    display_verification_results({verified(card, true)}, true);
    // Row 0 is the header, so row 3 is NIC_FW, and column 4 is the pending version.
    EXPECT_EQ(read_report(out.text()).grids.at(0)[3][4], kGreen + "32.42.1000" + kReset);
}

// The added sequence would clear the screen if printed raw. It must not reach the output, while
// the table's own colour codes must survive.
TEST(VerificationTables, AVersionReadFromTheCardCannotDriveTheTerminal) {
    auto card = upgraded_vt3("0000:3b:00.0", "SN1");
    set_after(*card, FirmwareComponent::BMC, "25.04\x1b[2J");
    kora_installer::testing::CapturedStdout out;
    display_verification_results({verified(card)});
    const std::string text = out.text();
    EXPECT_EQ(text.find("\x1b[2J"), std::string::npos) << text;
    EXPECT_NE(text.find(kGreen + "00.02.0195" + kReset), std::string::npos) << text;
}

TEST(VerificationTables, NoResultsPrintOnlyTheHeading) {
    kora_installer::testing::CapturedStdout out;
    display_verification_results({});
    EXPECT_EQ(out.text(), "\nPost-installation verification results:\n");
}

}  // namespace
}  // namespace kora_installer::utils::output
