/*
 * Compares the firmware of cards with the target versions of an image and checks the table for
 * each card, the closing summary and the returned exit status. The targets live in the
 * process-wide TARGET_FW_VERSIONS, which the fixture fills before each test and clears afterwards.
 * Most cards start from vt3_at_target, where all five components match, and a test then overwrites
 * just the versions that should differ, so each result can be traced to those lines.
 */
#include "kora_installer/utils/output/firmware_comparison_report.hpp"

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

class FirmwareComparison : public ::testing::Test {
  protected:
    void SetUp() override {
        firmware::clear_target_fw_versions();
        // SHARED_ keys apply to both card types used here, while the VT3_ and VT4_ keys apply to
        // one. VT4 gets only a NIC target of its own, which the mixed table test relies on.
        for (const auto& [key, version] : firmware::TargetVersions{{"SHARED_ATF", "4.10.0"},
                                                                   {"SHARED_UEFI", "4.10.0-42"},
                                                                   {"VT3_NIC_FW", "32.42.1000"},
                                                                   {"VT3_BMC_FW", "25.04"},
                                                                   {"VT3_CEC_FW", "00.02.0195"},
                                                                   {"VT4_NIC_FW", "40.42.1000"}})
            firmware::TARGET_FW_VERSIONS.set(key, version);
    }
    void TearDown() override { firmware::clear_target_fw_versions(); }

    // A VT3 card at every target.
    static std::shared_ptr<device::VTDevice> vt3_at_target(const std::string& address,
                                                           const std::string& serial) {
        // These versions have to equal the SHARED_ and VT3_ targets set in SetUp; if one changes
        // there, it has to change here too. A later set_running call replaces the value for its
        // component.
        auto made = card("vt3", address, serial, "VT_0000000042");
        set_running(*made, FirmwareComponent::ATF, "4.10.0");
        set_running(*made, FirmwareComponent::UEFI, "4.10.0-42");
        set_running(*made, FirmwareComponent::NIC, "32.42.1000");
        set_running(*made, FirmwareComponent::BMC, "25.04");
        set_running(*made, FirmwareComponent::CEC, "00.02.0195");
        return made;
    }

    kora_installer::testing::CapturedStdout out_;
};

TEST_F(FirmwareComparison, PerCardTablesChooseTheirPendingColumnAndTheSummaryCloses) {
    auto pending = vt3_at_target("0000:03:00.0", "SN1");
    // Running 32.41.1000 misses the target but pending 32.42.1000 meets it, so the card counts as
    // matching with activation pending rather than as a mismatch.
    set_running(*pending, FirmwareComponent::NIC, "32.41.1000", "32.42.1000");
    set_running(*pending, FirmwareComponent::ATF, "4.10.0", "4.10.0");  // equal to running: no pending
    auto vt4 = card("vt4", "0000:af:00.0", "SN2");
    set_running(*vt4, FirmwareComponent::NIC, "40.41.1000");

    // The result is 1 because of the VT4 card, whose NIC runs 40.41.1000 against a target of
    // 40.42.1000.
    EXPECT_EQ(display_firmware_comparison({pending, vt4}), 1);
    const auto report = read_report(out_.text());
    // The Matching line is printed even at 0, but there is no Failed to Fetch line when that count
    // is 0. The VT4 card's unknown ATF and UEFI versions do not count as failures, although shared
    // targets exist for them.
    EXPECT_EQ(report.lines, (Lines{"",
                                   "Firmware Version Comparison:",
                                   kEquals,
                                   "Device: 0000:03:00.0 (PSID: VT_0000000042, Type: VT3)",
                                   "<grid>",
                                   "",
                                   kDashes,
                                   "",
                                   "Device: 0000:af:00.0 (PSID: N/A, Type: VT4)",
                                   "<grid>",
                                   "",
                                   kEquals,
                                   "FIRMWARE COMPARISON SUMMARY",
                                   kEquals,
                                   "",
                                   "Total Devices: 2",
                                   "[V] Matching: 0",
                                   "[!] Matching - Pending Activation: 1",
                                   "[X] Not Matching: 1",
                                   "[X]  - Mismatch: 1",
                                   "",
                                   "[!] MATCHING - PENDING ACTIVATION",
                                   "    0000:03:00.0  VT_0000000042",
                                   "        Pending: NIC_FW",
                                   "",
                                   "[X] MISMATCH",
                                   "    0000:af:00.0  N/A",
                                   "        NIC_FW: Found 40.41.1000, Expected 40.42.1000",
                                   "",
                                   kEquals,
                                   ""}));
    // The pending column appears because this card has a pending NIC version that differs from the
    // running one. The second card has none, so its table has three columns.
    EXPECT_EQ(report.grids.at(0),
              (testing::GridCells{{"Component", "Current Version (Running)", "Current Version (Pending)",
                                   "Image Version (Offline)"},
                                  {"ATF", "4.10.0", "N/A", "4.10.0"},
                                  {"UEFI", "4.10.0-42", "N/A", "4.10.0-42"},
                                  {"NIC_FW", "32.41.1000", "32.42.1000", "32.42.1000"},
                                  {"BMC_FW", "25.04", "N/A", "25.04"},
                                  {"CEC_FW", "00.02.0195", "N/A", "00.02.0195"}}));
    // A VT4 card has no BMC or CEC target key; its ATF and UEFI rows still show the shared targets.
    EXPECT_EQ(report.grids.at(1),
              (testing::GridCells{{"Component", "Current Version (Running)", "Image Version (Offline)"},
                                  {"ATF", "N/A", "4.10.0"},
                                  {"UEFI", "N/A", "4.10.0-42"},
                                  {"NIC_FW", "40.41.1000", "40.42.1000"},
                                  {"BMC_FW", "N/A", "N/A"},
                                  {"CEC_FW", "N/A", "N/A"}}));
}

TEST_F(FirmwareComparison, ExitStatusFollowsTheWorstCard) {
    auto matching = vt3_at_target("0000:03:00.0", "SN1");
    auto through_pending = vt3_at_target("0000:04:00.0", "SN2");
    // Running 25.01 is behind, but pending 25.04 equals the target, so this card does not raise
    // the status.
    set_running(*through_pending, FirmwareComponent::BMC, "25.01", "25.04");
    auto mismatching = vt3_at_target("0000:05:00.0", "SN3");
    set_running(*mismatching, FirmwareComponent::UEFI, "4.9.0-1");
    auto unreadable = vt3_at_target("0000:06:00.0", "SN4");
    // A VT3 card has a CEC target, so a running version of N/A counts as failed to fetch.
    set_running(*unreadable, FirmwareComponent::CEC, "N/A");
    // The status is 0 when every card matches, also through a pending version, 2 when a version
    // could not be read, and 1 when there is a mismatch. The last case holds both problems and
    // expects 1, so a mismatch outranks an unreadable version and the largest number does not win.
    const struct {
        device::VTDeviceList cards;
        int status;
    } cases[] = {
        {{}, 0},
        {{matching, through_pending}, 0},
        {{unreadable, matching}, 2},
        {{unreadable, mismatching}, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(display_firmware_comparison(c.cards), c.status) << c.cards.size();
}

TEST_F(FirmwareComparison, WithoutTargetsOnlyTheErrorLineAndFailure) {
    // Removes the targets that SetUp has just stored. The check comes before any output, so not
    // even the title is printed for the card passed in.
    firmware::clear_target_fw_versions();
    EXPECT_EQ(display_firmware_comparison({vt3_at_target("0000:03:00.0", "SN1")}), 1);
    EXPECT_EQ(out_.text(),
              "ERROR: No target firmware version information available from the image bundle.\n");
}

TEST_F(FirmwareComparison, NoCardsPrintTheTitleAndRuleOnly) {
    // Having no cards is a success with status 0, and the summary is left out as well.
    EXPECT_EQ(display_firmware_comparison({}), 0);
    EXPECT_EQ(out_.text(), "\nFirmware Version Comparison:\n" + kEquals + "\n");
}

TEST_F(FirmwareComparison, SummaryCountsAndSectionsOfFailedAndMixedCards) {
    auto failed = vt3_at_target("0000:03:00.0", "SN1");
    // An error text in place of a version counts as failed to fetch, not as a mismatch. The same
    // holds for "Not Supported" on the mixed card below, which has a real NIC mismatch besides.
    set_running(*failed, FirmwareComponent::ATF, "ERROR: query failed");
    auto mixed = vt3_at_target("0000:04:00.0", "SN2");
    set_running(*mixed, FirmwareComponent::NIC, "32.40.1000");
    set_running(*mixed, FirmwareComponent::CEC, "Not Supported");
    auto mismatched = vt3_at_target("0000:05:00.0", "SN3");
    set_running(*mismatched, FirmwareComponent::BMC, "24.10");
    display_firmware_comparison_summary(_collect_firmware_comparison_data({failed, mixed, mismatched}));
    // The three cards split into 0 matching, 2 not matching and 1 failed. The mixed card counts
    // under Not Matching only, so Failed to Fetch stays at 1. Sections follow a fixed order rather
    // than the input order: the failed card was passed first but is listed second. BMC and CEC
    // appear here without the _FW ending they have in the tables.
    EXPECT_EQ(out_.text(), "\n" + kEquals + "\nFIRMWARE COMPARISON SUMMARY\n" + kEquals +
                               "\n"
                               "\nTotal Devices: 3\n"
                               "[V] Matching: 0\n"
                               "[X] Not Matching: 2\n"
                               "[X]  - Mismatch: 1\n"
                               "[X]  - Mismatch & Failed to Fetch: 1\n"
                               "[!] Failed to Fetch: 1\n"
                               "\n[X] MISMATCH\n"
                               "    0000:05:00.0  VT_0000000042\n"
                               "        BMC: Found 24.10, Expected 25.04\n"
                               "\n[!] FAILED TO FETCH\n"
                               "    0000:03:00.0  VT_0000000042\n"
                               "        N/A: ATF\n"
                               "\n[X] MISMATCH & FAILED TO FETCH\n"
                               "    0000:04:00.0  VT_0000000042\n"
                               "        NIC_FW: Found 32.40.1000, Expected 32.42.1000\n"
                               "        N/A: CEC\n"
                               "\n" +
                               kEquals + "\n");
}

TEST_F(FirmwareComparison, SummaryOfEntriesWithoutResultsPrintsNothing) {
    auto entries = _collect_firmware_comparison_data({vt3_at_target("0000:03:00.0", "SN1")});
    // An entry whose result has been removed is skipped entirely, so this list prints as little as
    // an empty one, without even a heading or a total.
    entries.front().comparison_result.reset();
    display_firmware_comparison_summary(entries);
    display_firmware_comparison_summary({});
    EXPECT_EQ(out_.text(), "");
}

}  // namespace
}  // namespace kora_installer::utils::output
