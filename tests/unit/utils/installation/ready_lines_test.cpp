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

bool holds(const Lines& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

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
    const std::string fielded_header =
        "DEV_NAME    pcie-0000:03:00.2\nBOOT_STATE  RUNNING\nUP_TIME     80(s)\n";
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

        // The drain's first read held the log; its second showed it empty for a moment, while the channel
        // refused the clear: what the first showed is old.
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
        // Its header's fields change with the card's state, or come and go at a reset: they are no lines
        // the card wrote.
        {"no divider, a field that changes with the card's state",
         {fielded_header + "INFO: boot channel ready\nINFO: DPU is ready\n"},
         "DEV_NAME    pcie-0000:03:00.2\nBOOT_STATE  RESETTING\nUP_TIME     3(s)\n"
         "INFO: boot channel ready\nINFO: DPU is ready\nINFO: card reset\n",
         {"INFO: card reset"}},
        {"no divider, a field that came with the reset, the new boot ready",
         {fielded_header + "INFO: boot channel ready\nINFO: DPU is ready\n"},
         fielded_header +
             "RESET_CAUSE  host\nINFO: boot channel ready\nINFO: DPU is ready\nINFO: card reset\n"
             "INFO: DPU is ready\n",
         {"INFO: card reset", "INFO: DPU is ready"}},
        {"no divider, a bare ready line right under the header",
         {fielded_header},
         "DEV_NAME    pcie-0000:03:00.2\nBOOT_STATE  READY\nUP_TIME     3(s)\nDPU is ready\n",
         {"DPU is ready"}},
    };
    for (const auto& c : cases) {
        const MiscDrain drain{.cleared = false, .texts = c.drained};
        EXPECT_EQ(misc_lines_written_since(drain, c.read), c.written_since) << c.layout;
        EXPECT_EQ(shows_fresh_ready_line(drain, c.read, "DPU is ready"),
                  holds(c.written_since, "DPU is ready"))
            << c.layout;
    }
}

// The common channel: the drain's first read showed the card's log and cleared it. The card then writes
// what that log held once more, line for line (the same bundle installed again, the same runtime upgrade
// run twice): every line is new, and the ready line counts once written. Beside each read, the same drain
// on a channel that kept its log (both its reads showed it), where the content cannot tell the new lines
// from the old.
TEST(ReadyLinesTest, AfterAClearThatTookEffectEveryLineIsNewThoughTheCardRepeatsTheClearedLog) {
    const std::string boot = "INFO: boot channel ready\nINFO: booting 4.11\n";
    const std::string installed = boot + "INFO: DPU is ready\nINFO: oob_net0 up\n";
    const std::string upgrade = "INFO: runtime upgrade started\n";
    const std::string upgraded = upgrade + "INFO: Runtime upgrade finished\n";
    struct Case {
        const char* layout;
        std::string old_log;
        std::string read;
        std::string expected;
        bool ready;
    };
    const std::vector<Case> cases{
        {"installed again, the card booting", installed, dump(3, boot), "DPU is ready", false},
        {"installed again, the card up", installed, dump(3, installed), "DPU is ready", true},
        {"upgraded again, under way", upgraded, dump(90, upgrade), "Runtime upgrade finished", false},
        {"upgraded again, done", upgraded, dump(90, upgraded), "Runtime upgrade finished", true},
    };
    for (const auto& c : cases) {
        const MiscDrain cleared{.cleared = true, .texts = {dump(80, c.old_log), dump(80, "")}};
        EXPECT_EQ(misc_lines_written_since(cleared, c.read), misc_log_lines(c.read)) << c.layout;
        EXPECT_FALSE(misc_log_lines(c.read).empty()) << c.layout;
        EXPECT_EQ(shows_fresh_ready_line(cleared, c.read, c.expected), c.ready) << c.layout;

        const MiscDrain kept{.cleared = false, .texts = {dump(80, c.old_log), dump(80, c.old_log)}};
        EXPECT_EQ(misc_lines_written_since(kept, c.read), Lines{}) << c.layout;
        EXPECT_FALSE(shows_fresh_ready_line(kept, c.read, c.expected)) << c.layout;
    }
}

// The evidence that the drain's clear took effect: its write succeeded and its second read, right after
// the first, no longer shows a line the first showed. Anything less is a channel that kept its log.
TEST(ReadyLinesTest, TheDrainsClearTookEffectOnlyWhereItsWriteSucceededAndItsSecondReadShowsTheLogGone) {
    const std::string log = "INFO: booting 4.10\nINFO: DPU is ready\n";
    const core::CommandResult shown{dump(80, log), 0};
    const core::CommandResult emptied{dump(80, ""), 0};
    const core::CommandResult failed{"cat: /dev/tbus0/misc: No such device\n", 1};
    const std::string fields = "DEV_NAME    pcie-0000:03:00.2\nBOOT_STATE  RUNNING\nUP_TIME     80(s)\n";
    struct Case {
        const char* layout;
        int clear_status;
        core::CommandResult before, after;
        bool cleared;
    };
    const std::vector<Case> cases{
        {"emptied", 0, shown, emptied, true},
        {"emptied, the card wrote a new line between the reads",
         0,
         shown,
         {dump(80, "INFO: heartbeat\n"), 0},
         true},
        {"nothing to clear", 0, emptied, emptied, true},
        {"the write refused", 1, shown, emptied, false},
        {"the first read failed", 0, failed, emptied, false},
        {"the second read failed", 0, shown, failed, false},
        {"kept", 0, shown, shown, false},
        {"kept, the uptime moved on and a line added",
         0,
         shown,
         {dump(81, log + "INFO: heartbeat\n"), 0},
         false},
        {"a ring that dropped its oldest line, or an old line written again: cannot be told",
         0,
         shown,
         {dump(80, "INFO: DPU is ready\nINFO: heartbeat\n"), 0},
         false},
        {"shown as its header only",
         0,
         shown,
         {"DEV_NAME    pcie-0000:03:00.2\nUP_TIME     80(s)\n", 0},
         false},
        {"the first read caught its last line half-written",
         0,
         {dump(80, "INFO: booting 4.10\nINFO: DPU is rea"), 0},
         {dump(80, "INFO: DPU is ready\n"), 0},
         false},
        {"the second read caught an old line half-written",
         0,
         shown,
         {dump(80, "INFO: DPU is rea"), 0},
         false},
        {"no divider, emptied", 0, {fields + log, 0}, {fields, 0}, true},
        {"no divider, kept while a field changed",
         0,
         {fields + log, 0},
         {"DEV_NAME    pcie-0000:03:00.2\nBOOT_STATE  RESETTING\nUP_TIME     81(s)\n" + log, 0},
         false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(misc_clear_took_effect(c.clear_status, c.before, c.after), c.cleared) << c.layout;
}

// A read of megabytes of one repeated line is compared in linear time: the monitor keeps to its clock.
TEST(ReadyLinesTest, ALongLogOfOneRepeatedLineIsComparedAtOnce) {
    std::string log;
    for (int i = 0; i < 200000; ++i) log += "INFO: heartbeat\n";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(misc_lines_written_since({.cleared = false, .texts = {dump(80, log)}},
                                       dump(81, log + "INFO: DPU is ready\n")),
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
