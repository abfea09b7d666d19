/*
 * Checks the two reports that follow a NIC firmware burn: the verification tables and the upgrade
 * summary. Both take cards from burned_card, whose new version is pending while the old one still
 * runs. The verification derives its colours from the versions and the target, while the summary
 * takes its counts from the card lists handed to it.
 */
#include "kora_installer/utils/output/nic_fw_update_report.hpp"

#include <gtest/gtest.h>

#include "kora_installer/utils/device/vt_device.hpp"
#include "support/captured_stdout.hpp"

namespace kora_installer::utils::output {
namespace {

using device::FirmwareComponent;
using device::FirmwareState;

const std::string kEquals(80, '=');

// The running version is the same before and after, as a burn without activation leaves it. The
// PSID takes two characters from position 5 of the address, so "0000:21:00.0" gives VTR21; an
// address shorter than five characters would make substr throw.
device::VTDevicePtr burned_card(const std::string& address, const std::string& pending) {
    auto card = std::make_shared<device::VTDevice>(address, "vt4");
    card->set_psid("VTR" + address.substr(5, 2));
    card->firmware.set_version(FirmwareComponent::NIC, FirmwareState::PRE_RUNNING, "32.40.1000");
    card->firmware.set_version(FirmwareComponent::NIC, FirmwareState::POST_RUNNING, "32.40.1000");
    card->firmware.set_version(FirmwareComponent::NIC, FirmwareState::POST_PENDING, pending);
    return card;
}

TEST(NicFwVerificationReportTest, OneTablePerCardWithThePendingCellColouredByTheTarget) {
    const auto first = burned_card("0000:21:00.0", "rel-32.47.1026");
    const auto second = burned_card("0000:22:00.0", "32.46.0001");
    testing::CapturedStdout out;

    display_nic_fw_update_verification({first, second}, "32.47.1026");

    const std::string text = out.text();
    // A reverse search limited to position 0 tests whether the text starts with this heading.
    EXPECT_EQ(text.rfind("\n" + kEquals + "\nNIC FW UPDATE - POST INSTALLATION VERIFICATION\n" + kEquals +
                             "\n\nDevice: 0000:21:00.0 (PSID: VTR21, Type: VT4)\n╒",
                         0),
              0u)
        << text;
    // The pending version matches the target despite its "rel-" prefix and gets a yellow
    // background (code 43). The second card's 32.46.0001 differs from 32.47.1026 and gets a red
    // one (code 41).
    EXPECT_NE(text.find("│ NIC_FW      │ 32.40.1000    │ 32.47.1026 │ 32.40.1000               │ "
                        "\x1b[43mrel-32.47.1026\x1b[0m"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\x1b[41m32.46.0001\x1b[0m"), std::string::npos);
    EXPECT_NE(text.find("╛\n\n" + std::string(80, '-') + "\n\nDevice: 0000:22:00.0"), std::string::npos);

    testing::CapturedStdout none;
    // Without cards the heading is printed alone, and a missing target is accepted.
    display_nic_fw_update_verification({}, std::nullopt);
    EXPECT_EQ(none.text(),
              "\n" + kEquals + "\nNIC FW UPDATE - POST INSTALLATION VERIFICATION\n" + kEquals + "\n");
}

TEST(NicFwSummaryReportTest, CountsFailuresMismatchesAndTheActivationNote) {
    const auto a = burned_card("0000:21:00.0", "x");
    const auto b = burned_card("0000:22:00.0", "x");
    const std::string head = "\n" + kEquals + "\nUPGRADE SUMMARY REPORT\n" + kEquals + "\nTotal Devices: 2\n";
    const std::string note =
        "\nNOTE: NIC FW has been burned but not activated.\n  The pending FW will activate on next power "
        "cycle.\n";
    // The third list decides the result: with two burned cards and one verified, one is pending
    // activation and 2 - 1 = 1 is a mismatch. Failed cards are listed by address and PSID,
    // mismatches just counted. Lines for zero failures or mismatches are left out, and with no
    // card pending activation the note is missing too.
    struct Case {
        device::VTDeviceList successful, failed, verified;
        std::string body;
    };
    for (const Case& c : std::vector<Case>{
             {{},
              {a, b},
              {},
              "[V] Upgrade Successful - Pending Activation: 0\n[X] Installation Failed: 2\n"
              "      - 0000:21:00.0 (PSID: VTR21)\n      - 0000:22:00.0 (PSID: VTR22)\n"},
             {{a, b}, {}, {a, b}, "[V] Upgrade Successful - Pending Activation: 2\n" + note},
             {{a, b},
              {},
              {b},
              "[V] Upgrade Successful - Pending Activation: 1\n[X] Verification Mismatch: 1\n" + note},
         }) {
        // A new capture for each case keeps the exact comparison free of the previous case's
        // output.
        testing::CapturedStdout out;
        display_nic_fw_update_summary({a, b}, c.successful, c.failed, c.verified);
        EXPECT_EQ(out.text(), head + c.body + kEquals + "\n");
    }
}

}  // namespace
}  // namespace kora_installer::utils::output
