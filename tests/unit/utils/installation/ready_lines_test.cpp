#include "kora_installer/utils/installation/ready_lines.hpp"

#include <gtest/gtest.h>

#include "kora_installer/utils/device/vt_device.hpp"

namespace kora_installer::utils::installation {
namespace {

using device::VTDevice;

TEST(ReadyLinesTest, TheModeAndTheCardChooseTheReadyLine) {
    struct Case {
        std::optional<std::string> mode;
        bool deferred, runtime;
        std::optional<int> activate;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"NIC", true, false, 1, "Live Patch NIC Firmware reset done"},
        {"DPU", false, true, 0, "Runtime upgrade finished"},
        {"DPU", true, false, std::nullopt, "Runtime upgrade finished"},
        {"DPU", false, false, 1, "DPU is ready"},
        {"NIC", false, false, std::nullopt, "In Enhanced NIC mode"},
        {std::nullopt, false, false, std::nullopt, "In Enhanced NIC mode"},
    };
    for (const auto& c : cases) {
        VTDevice card("0000:03:00.0", "vt3");
        card.set_mode(c.mode);
        EXPECT_EQ(_get_expected_status(card, c.deferred, c.runtime, c.activate), c.expected);
    }
}

// A misc dump as a card's boot channel gives it: a header with the card's uptime, the divider, the log.
std::string dump(int uptime, const std::string& log) {
    return "DEV_NAME    pcie-0000:03:00.2\nUP_TIME     " + std::to_string(uptime) +
           "(s)\n---------------------------------------\n             Log Messages\n"
           "---------------------------------------\n" +
           log;
}

TEST(ReadyLinesTest, OnlyAReadyLineWrittenSinceTheDrainCounts) {
    // The drain could not empty the buffer: the card's last boot is still in it.
    const std::string stale = dump(80, "INFO: booting\nINFO: DPU is ready\n");
    struct Case {
        std::string baseline, read;
        bool fresh;
    };
    const std::vector<Case> cases{
        {stale, stale, false},
        {stale, dump(90, "INFO: booting\nINFO: DPU is ready\n"), false},  // uptime grew, line did not
        {stale, stale + "INFO: DPU is ready\n", true},                    // the same line once more
        {stale, stale + "[42s] card: DPU is ready now\n", true},          // inside a longer new line
        // The reset restarted the log: every line in it was written since.
        {stale, dump(3, "INFO: card reset\nINFO: DPU is ready\n"), true},
        {stale, dump(3, "INFO: card reset\n"), false},
        {stale, dump(3, ""), false},
        // The reset restarted the uptime but the channel kept its log: the old ready line is still old.
        {stale, dump(3, "INFO: booting\nINFO: DPU is ready\nINFO: card reset\n"), false},
        {stale, dump(3, "INFO: booting\nINFO: DPU is ready\nINFO: card reset\nINFO: DPU is ready\n"), true},
        // What the baseline showed after its last ready line does not tell a restart.
        {stale + "CLEAR_ON_READ 1\n", dump(3, "INFO: booting\nINFO: DPU is ready\nINFO: card reset\n"),
         false},
        // Without an uptime in the baseline, or a log section to compare, nothing shows a restart.
        {"INFO: DPU is ready\n", dump(3, "INFO: DPU is ready\n"), false},
        {"UP_TIME 10(s)\nINFO: DPU is ready\n", "UP_TIME 3(s)\nINFO: DPU is ready\n", false},
        {"", "INFO: DPU is ready", true},  // the drain emptied the buffer
        {"", "INFO: DPU is rea", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shows_fresh_ready_line(c.baseline, c.read, "DPU is ready"), c.fresh) << c.read;
}

TEST(ReadyLinesTest, TheFirstBmcVersionIsTakenOnlyWhenTheCardHasNone) {
    VTDevice card("0000:03:00.0", "vt3");
    card.set_legacy_value("post_install_bmc_running_version", "");
    extract_and_set_bmc_version(
        card, "x BMC firmware was updated to: 25.04-3\nBMC firmware was updated to: 26.01-1");
    EXPECT_EQ(card.get_legacy_value("post_install_bmc_running_version"), "25.04-3");
    extract_and_set_bmc_version(card, "BMC firmware was updated to: 26.01-1");
    EXPECT_EQ(card.get_legacy_value("post_install_bmc_running_version"), "25.04-3");

    VTDevice unknown("0000:04:00.0", "vt3");  // reads "N/A" until known
    extract_and_set_bmc_version(unknown, "BMC firmware was updated to: 26.01-1");
    EXPECT_EQ(unknown.get_legacy_value("post_install_bmc_running_version"), "N/A");
}

}  // namespace
}  // namespace kora_installer::utils::installation
