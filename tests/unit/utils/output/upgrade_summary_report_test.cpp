/*
 * Checks the printed upgrade summary by capturing standard output around
 * display_verification_summary and comparing it line by line with the expected text. Cards start
 * as fully upgraded, selected post-upgrade versions are then overwritten to push each into one
 * outcome, and verified() turns it into a comparison result. Cards whose installation failed carry
 * no comparison and go in through a separate list. Blank lines, numbering and section order are
 * therefore all part of what is checked.
 */
#include "kora_installer/utils/output/upgrade_summary_report.hpp"

#include <gtest/gtest.h>

#include "install_reports_fixture.hpp"
#include "support/captured_stdout.hpp"

namespace kora_installer::utils::output {
namespace {

using device::FirmwareComponent;
using testing::card;
using testing::Lines;
using testing::set_after;
using testing::upgraded_vt3;
using testing::verified;
const std::string& kEquals = testing::EQUALS;

// The capture has to be in place before the display call. A report ending in a newline splits into
// a last empty element, which is why the expected lists end with "".
Lines report_lines(const device::DeviceComparisonResults& results, const device::VTDeviceList& failed) {
    kora_installer::testing::CapturedStdout out;
    display_verification_summary(results, failed);
    return core::split(out.text(), "\n");
}

// The counts add up as 5 verified + 2 failed = 7 devices, and 1 successful + 1 pending + 4 failed
// + 1 not fetched = 7. The 4 failures are 2 installation errors, 1 mismatch and 1 mixed card.
TEST(UpgradeSummaryReport, CountsAndListsEveryOutcomeWithFailedCardsAfterTheMismatches) {
    auto matching = upgraded_vt3("0000:03:00.0", "SN1");
    auto pending = upgraded_vt3("0000:04:00.0", "SN2");
    // The first version is the running one and the second is pending. The old version still runs,
    // but the pending one equals the target, so this is no mismatch.
    set_after(*pending, FirmwareComponent::NIC, "32.41.1000", "32.42.1000");
    auto mismatched = upgraded_vt3("0000:05:00.0", "SN3");
    // BMC is set before UEFI, yet the report names UEFI first, so its order does not follow these
    // calls.
    set_after(*mismatched, FirmwareComponent::BMC, "25.03");
    set_after(*mismatched, FirmwareComponent::UEFI, "4.9.0-7");
    auto unreadable = upgraded_vt3("0000:06:00.0", "SN4");
    // "N/A" counts as a version that could not be read, not as one that differs from the target.
    set_after(*unreadable, FirmwareComponent::CEC, "N/A");
    auto mixed = upgraded_vt3("0000:07:00.0", "SN5");
    set_after(*mixed, FirmwareComponent::ATF, "4.9.0");
    set_after(*mixed, FirmwareComponent::NIC, "N/A");
    // Neither card was given a PSID, hence "PSID: N/A". Only the rejected one has a reason to
    // append after "Installation error".
    auto failed = card("vt3", "0000:08:00.0", "SN6");
    auto rejected = card("vt3", "0000:09:00.0", "SN7");
    rejected->status.set_rejected("Failed to reset IR (image reactivation)");

    EXPECT_EQ(
        report_lines({verified(matching), verified(pending), verified(mismatched), verified(unreadable),
                      verified(mixed)},
                     {failed, rejected}),
        (Lines{
            "",
            kEquals,
            "UPGRADE SUMMARY REPORT",
            kEquals,
            "Total Devices: 7",
            "[V] Upgrade Successful: 1",
            "[!] Upgrade Successful - Matching Pending Activation: 1",
            "[X] Upgrade Failed: 4",
            "[X]  - Installation Failed: 2",
            "[X]  - Mismatch: 1",
            "[X]  - Mismatch & Failed to Fetch: 1",
            "[!] Failed to Fetch: 1",
            "",
            "The following devices passed upgrade successfully:",
            "      1. 0000:03:00.0 (PSID: VT_0000000042)",
            "",
            "The following devices have correct firmware pending activation:",
            "      1. 0000:04:00.0 (PSID: VT_0000000042) (NIC_FW)",
            "",
            "The following devices did not pass upgrades successfully:",
            "      1. 0000:05:00.0 (PSID: VT_0000000042) - UEFI, BMC not matching to target image content",
            "      2. 0000:08:00.0 (PSID: N/A) - Installation error",
            "      3. 0000:09:00.0 (PSID: N/A) - Installation error: Failed to reset IR (image reactivation)",
            "",
            "The following devices could not fetch versions after upgrade:",
            "      1. 0000:06:00.0 (PSID: VT_0000000042) - Could not read CEC versions",
            "",
            "The following devices have mismatches AND could not fetch some versions:",
            "      1. 0000:07:00.0 (PSID: VT_0000000042)",
            "         - ATF not matching to target image content",
            "         - Could not read NIC_FW versions",
            "",
            kEquals,
            ""}));
}

// With no devices, only the success section stays and shows "None"; the zero counters and other
// sections are left out.
TEST(UpgradeSummaryReport, NothingVerifiedShowsNoneAndOnlyUnreadableVersionsAreNoFailure) {
    EXPECT_EQ(report_lines({}, {}),
              (Lines{"", kEquals, "UPGRADE SUMMARY REPORT", kEquals, "Total Devices: 0",
                     "[V] Upgrade Successful: 0", "",
                     "The following devices passed upgrade successfully:", "      None", "", kEquals, ""}));

    auto unreadable = upgraded_vt3("0000:06:00.0", "SN4");
    set_after(*unreadable, FirmwareComponent::CEC, "N/A");
    const Lines lines = report_lines({verified(unreadable)}, {});
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[!] Failed to Fetch: 1"), lines.end());
    for (const auto& line : lines) EXPECT_FALSE(line.starts_with("[X]")) << line;
}

}  // namespace
}  // namespace kora_installer::utils::output
