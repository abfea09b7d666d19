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

TEST(ReadyLinesTest, OnlyAReadyLineThatIsNewAgainstTheDrainedTextOrInARestartedLogCounts) {
    const std::string stale = "UP_TIME 10(s)\nLog Messages\nINFO: DPU is ready\n";
    struct Case {
        std::string baseline, read;
        bool fresh;
    };
    const std::vector<Case> cases{
        {stale, stale, false},  // left over from an earlier boot
        {stale, "UP_TIME 30(s)\nLog Messages\nINFO: DPU is ready\n", false},  // uptime grew, line did not
        {stale, "UP_TIME 3(s)\nLog Messages\nINFO: DPU is ready\n", true},    // the log restarted
        {stale, "UP_TIME 3(s)\nLog Messages\nINFO: booting\n", false},
        {"Log Messages\nINFO: DPU is ready\n", "UP_TIME 3(s)\nLog Messages\nINFO: DPU is ready\n", false},
        {stale, stale + "INFO: DPU is ready\n", true},            // the same line printed once more
        {stale, stale + "[42s] card: DPU is ready now\n", true},  // inside a longer new line
        {"", "INFO: DPU is ready", true},                         // the drain emptied the buffer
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
