#include "kora_installer/utils/installation/ready_lines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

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

using Lines = std::vector<std::string>;

// Every layout a channel that refused CLEAR_ON_READ may show after the drain, each with and without a
// ready line that the card wrote since. Where the content cannot tell a new ready line from the old one,
// the rule takes it as old.
TEST(ReadyLinesTest, OnlyTheLinesWrittenSinceTheDrainAreNewWhateverTheChannelDoesWithItsLog) {
    // The card's last boot is still in the buffer: four lines, the ready line among them.
    const std::string old_log =
        "INFO: boot channel ready\nINFO: booting 4.10\nINFO: DPU is ready\nINFO: oob_net0 up\n";
    const std::string stale = dump(80, old_log);
    const std::string boot = "INFO: booting 4.10\nINFO: DPU is ready\n";
    const std::string ring_of_boots = dump(80, boot + boot + boot);
    struct Case {
        const char* layout;
        std::vector<std::string> drained;
        std::string read;
        Lines written_since;
    };
    const std::vector<Case> cases{
        {"restarted at the reset", {stale}, dump(3, "INFO: card reset\n"), {"INFO: card reset"}},
        {"restarted, the new boot ready",
         {stale},
         dump(3, "INFO: card reset\nINFO: booting 4.11\nINFO: DPU is ready\n"),
         {"INFO: card reset", "INFO: booting 4.11", "INFO: DPU is ready"}},
        {"restarted, beginning as the old log did",
         {stale},
         dump(3, "INFO: boot channel ready\nINFO: booting 4.11\nINFO: DPU is ready\n"),
         {"INFO: booting 4.11", "INFO: DPU is ready"}},
        {"restarted and grown back line for line: cannot be told from the kept log",
         {stale},
         dump(9, old_log),
         {}},

        {"kept, the uptime restarted",
         {stale},
         dump(3, old_log + "INFO: card reset\n"),
         {"INFO: card reset"}},
        {"kept, the new boot ready",
         {stale},
         dump(3, old_log + "INFO: card reset\nINFO: DPU is ready\n"),
         {"INFO: card reset", "INFO: DPU is ready"}},
        {"kept, the same boot once more",
         {stale},
         dump(90, old_log + old_log),
         {"INFO: boot channel ready", "INFO: booting 4.10", "INFO: DPU is ready", "INFO: oob_net0 up"}},

        {"ring, shifted by the reset's first line",
         {stale},
         dump(3, "INFO: booting 4.10\nINFO: DPU is ready\nINFO: oob_net0 up\nINFO: card reset\n"),
         {"INFO: card reset"}},
        {"ring, the new boot ready",
         {stale},
         dump(3, "INFO: oob_net0 up\nINFO: card reset\nINFO: booting 4.11\nINFO: DPU is ready\n"),
         {"INFO: card reset", "INFO: booting 4.11", "INFO: DPU is ready"}},
        {"ring, rotated past every drained line",
         {stale},
         dump(3, "INFO: card reset\nINFO: booting 4.11\nINFO: bmc up\nINFO: DPU is ready\n"),
         {"INFO: card reset", "INFO: booting 4.11", "INFO: bmc up", "INFO: DPU is ready"}},
        {"full ring without a reset: the old ready line drops out as the new one comes in",
         {dump(80, "INFO: DPU is ready\nINFO: oob_net0 up\nINFO: heartbeat\n")},
         dump(90, "INFO: oob_net0 up\nINFO: heartbeat\nINFO: DPU is ready\n"),
         {"INFO: DPU is ready"}},

        {"ring of identical boots, shifted by one of them",
         {ring_of_boots},
         dump(3, "INFO: DPU is ready\n" + boot + boot + "INFO: booting 4.10\n"),
         {"INFO: booting 4.10"}},
        {"ring of identical boots, one more identical boot: cannot be told",
         {ring_of_boots},
         ring_of_boots,
         {}},
        {"ring of identical boots, a restart into one more: cannot be told",
         {ring_of_boots},
         dump(3, boot),
         {}},
        {"ring of identical boots, a boot of the new image",
         {ring_of_boots},
         dump(3, boot + boot + "INFO: booting 4.11\nINFO: DPU is ready\n"),
         {"INFO: booting 4.11", "INFO: DPU is ready"}},

        {"shown empty at the reset", {stale}, dump(2, ""), {}},
        {"shown as its header only", {stale}, "DEV_NAME    pcie-0000:03:00.2\nUP_TIME     2(s)\n", {}},
        {"shown short, cut before its end", {stale}, dump(2, "INFO: booting 4.10\nINFO: DPU is ready\n"), {}},

        {"the drain's own command still showed",
         {stale + "CLEAR_ON_READ 1\n"},
         dump(3, old_log + "INFO: card reset\n"),
         {"INFO: card reset"}},
        {"the drain caught the ready line half-written",
         {dump(80, "INFO: booting 4.10\nINFO: DPU is rea")},
         dump(80, "INFO: booting 4.10\nINFO: DPU is ready\nINFO: card reset\n"),
         {"INFO: card reset"}},
        {"the read caught an old line half-written",
         {dump(80, "INFO: booting 4.10\nINFO: DPU is ready (4.10)\n")},
         dump(80, "INFO: booting 4.10\nINFO: DPU is ready"),
         {}},
        {"the read caught a new line half-written",
         {stale},
         dump(80, old_log + "INFO: DPU is rea"),
         {"INFO: DPU is rea"}},

        // The drain's first read held the log; its second showed it empty (cleared, or shown empty for
        // a moment): what the first showed is old either way.
        {"drained twice, the second read empty: the log comes back", {stale, dump(80, "")}, stale, {}},
        {"drained twice, the second read empty: the new boot ready",
         {stale, dump(80, "")},
         dump(81, "INFO: card reset\nINFO: DPU is ready\n"),
         {"INFO: card reset", "INFO: DPU is ready"}},
        {"drained twice, the second read empty: a lone ready line cannot be told",
         {stale, dump(80, "")},
         dump(81, "INFO: DPU is ready\n"),
         {}},
        {"drained empty", {dump(80, "")}, dump(81, "INFO: DPU is ready\n"), {"INFO: DPU is ready"}},
        // A drain that read nothing, or only a header without its divider, tells nothing of the log.
        {"nothing drained", {}, dump(81, "INFO: DPU is ready\n"), {}},
        {"drained as a header without its divider",
         {"DEV_NAME    pcie-0000:03:00.2\nUP_TIME     80(s)\n"},
         dump(81, "INFO: DPU is ready\n"),
         {}},

        // A channel that shows no divider: its uptime field is no log line.
        {"no divider, kept",
         {"UP_TIME 10(s)\nINFO: DPU is ready\n"},
         "UP_TIME 3(s)\nINFO: DPU is ready\n",
         {}},
        {"no divider, appended",
         {"DEV_NAME    pcie-0000:03:00.2\n"},
         "DEV_NAME    pcie-0000:03:00.2\nINFO: DPU is ready\n",
         {"INFO: DPU is ready"}},
        {"nothing drained, no divider", {""}, "INFO: DPU is ready", {"INFO: DPU is ready"}},
        {"no divider, a ring under the header it keeps on top",
         {"DEV_NAME    pcie-0000:03:00.2\nINFO: booting 4.10\nINFO: DPU is ready\nINFO: oob_net0 up\n"},
         "DEV_NAME    pcie-0000:03:00.2\nINFO: DPU is ready\nINFO: oob_net0 up\nINFO: card reset\n",
         {"INFO: card reset"}},
        {"no divider, a ring under its header, the new boot ready",
         {"DEV_NAME    pcie-0000:03:00.2\nINFO: booting 4.10\nINFO: DPU is ready\nINFO: oob_net0 up\n"},
         "DEV_NAME    pcie-0000:03:00.2\nINFO: oob_net0 up\nINFO: card reset\nINFO: DPU is ready\n",
         {"INFO: card reset", "INFO: DPU is ready"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(misc_lines_written_since(c.drained, c.read), c.written_since) << c.layout;
        const bool fresh = std::any_of(
            c.written_since.begin(), c.written_since.end(),
            [](const std::string& line) { return line.find("DPU is ready") != std::string::npos; });
        EXPECT_EQ(shows_fresh_ready_line(c.drained, c.read, "DPU is ready"), fresh) << c.layout;
    }
}

// A read of megabytes of one repeated line is compared in linear time: the monitor keeps to its clock.
TEST(ReadyLinesTest, ALongLogOfOneRepeatedLineIsComparedAtOnce) {
    std::string log;
    for (int i = 0; i < 200000; ++i) log += "INFO: heartbeat\n";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(misc_lines_written_since({dump(80, log)}, dump(81, log + "INFO: DPU is ready\n")),
              Lines{"INFO: DPU is ready"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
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
