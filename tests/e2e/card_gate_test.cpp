// The card gate on simulated hosts, run through card_probe's "gate" sub-command in the order the bundle
// modes apply it: the filters and exclusions, the refusals of VT2 cards with the run's one question, and
// the boot-channel check with the service's pauses shortened.
#include <gtest/gtest.h>

#include "card_host.hpp"
#include "probe/probe_command.hpp"
#include "run_checks.hpp"
#include "simulated_host_test.hpp"
#include "support/file_text.hpp"

namespace kora_installer::e2e {
namespace {

// Fixture for the gate tests: it prepares the service's configuration file and a fake systemctl,
// runs the gate and takes the printed result apart. A refusal by the gate shows in the result's
// stopped_at and not in the exit status, so the tests check both.
class CardGateTest : public SimulatedHostTest {
  protected:
    void SetUp() override {
        SimulatedHostTest::SetUp();
        // A skip in the base class's SetUp() only returns from that function, so this one has to
        // look for it and leave before it uses the host.
        if (IsSkipped()) return;
        host.write_file("/etc/tbus.conf", "FORCE_MODE 0\n");
        auto& systemctl = host.fake_tool("systemctl");
        systemctl.on_regex("^status ").prints("Active: active (running)\n");
        // Kept so that a test can limit how many restarts this rule answers; a rule added later
        // then takes over.
        restart_ = &systemctl.on_regex("^restart ");
    }

    // `pause` is the service's pause after each restart.
    RunResult gate(std::vector<std::string> options, const std::string& input = "") {
        // The sub-command and the pause go in front of the test's own options, because the probe
        // expects the sub-command as its first argument.
        options.insert(options.begin(), {"gate", "--pause", "0.01"});
        return host.run_program(KORA_CARD_PROBE, options,
                                RunOptions{std::chrono::milliseconds(60000), input});
    }

    // The probe's result; after an answered question it follows the prompt on the same line, since the
    // answer's line break is the terminal's echo, not the program's output.
    static nlohmann::json gate_result(const RunResult& result) {
        // The last prefix counts, wherever it stands in its line. probe_result() accepts a prefix
        // at the start of a line only, so it cannot read a result that follows the prompt.
        const auto at = result.out.rfind(probe::kResultPrefix);
        // Output without a result gets a value that no test expects as stopped_at and lists that
        // iterate as empty, so the test fails on a comparison instead of an exception from at().
        if (at == std::string::npos) return {{"stopped_at", "no result"}, {"selected", {}}, {"skipped", {}}};
        const auto start = at + probe::kResultPrefix.size();
        // If no line break follows, find() returns npos and the length becomes so large that
        // substr() takes the rest of the output.
        return nlohmann::json::parse(result.out.substr(start, result.out.find('\n', start) - start));
    }

    static std::vector<std::string> selected(const RunResult& result) {
        std::vector<std::string> addresses;
        // The result needs a name: at() returns a reference into it, and a temporary would be gone
        // before the loop reads its first card.
        const nlohmann::json printed = gate_result(result);
        for (const auto& card : printed.at("selected")) addresses.push_back(card.at("address"));
        return addresses;
    }

    // Returned as JSON because a gate that went through reports null here, which the tests compare
    // with nullptr.
    static nlohmann::json stopped_at(const RunResult& result) { return gate_result(result).at("stopped_at"); }

    // Counts the restarts since the host was set up. Tests that run the gate several times
    // therefore expect running totals, not the number of the last run.
    std::size_t restarts() const {
        std::size_t count = 0;
        for (const auto& call : host.calls_of("systemctl"))
            if (!call.argv.empty() && call.argv[0] == "restart") ++count;
        return count;
    }

    FakeRule* restart_ = nullptr;
};

using Lines = std::vector<std::string>;

// Each card but the first is there for one stage. The options name both exclusions before --psid,
// yet the exclusion by path is reported before the PSID filter and the one by boot channel after
// it, so the order on the command line does not decide.
TEST_F(CardGateTest, FiltersAndExclusionsApplyInTheirOrder) {
    const CardSpec kept = host.add_card(card_with_ids(CardType::VT3, 0x03, "VTR1", "VT3-DPU-2P100"));
    const CardSpec other_opn = host.add_card(card_with_ids(CardType::VT3, 0x04, "VTR1", "VT3-DPU-2P25"));
    CardSpec split = card_with_ids(CardType::VT3, 0x05, "VTR1", "VT3-DPU-2P100");
    // The card has a second address that must be folded into the first, so the selection lists
    // split.address and not 0000:85:00.0.
    split.splitcard = true;
    split.split_address = "0000:85:00.0";
    split = host.add_card(split);
    const CardSpec by_path = host.add_card(card_with_ids(CardType::VT3, 0x06, "VTR1", "VT3-DPU-2P100"));
    const CardSpec other_psid = host.add_card(card_with_ids(CardType::VT3, 0x07, "VTR2", "VT3-DPU-2P100"));
    const CardSpec by_name = host.add_card(card_with_ids(CardType::VT3, 0x08, "VTR1", "VT3-DPU-2P100"));
    CardSpec pending = card_with_ids(CardType::VT3, 0x09, "VTR1", "VT3-DPU-2P100");
    // A pending nic version next to an older running one is what leads to the reactivation
    // expected at the end of this test.
    pending.firmware["nic"] = {"32.41.1000", "32.43.1010"};
    pending = host.add_card(pending);

    const RunResult result = gate({"--opn", "VT3-DPU-2P100", "--exclude", by_path.pdt_path(), "--exclude",
                                   *by_name.tbus_name, "--psid", "VTR1"});

    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_EQ(stopped_at(result), nullptr);
    EXPECT_EQ(selected(result), (Lines{kept.address, split.address, pending.address})) << result;
    expect_lines_in_order(
        result, {"INFO: Splitcard detected - 0000:85:00.0 consolidated with " + split.address +
                     " (same card: " + *split.serial_number + ")",
                 "  Excluded: " + other_opn.address + " (OPN VT3-DPU-2P25 != VT3-DPU-2P100)",
                 "Filtered out 1 device(s) - keeping only devices with OPN 'VT3-DPU-2P100'", "",
                 "Excluded: " + by_path.address + " (device: " + by_path.pdt_path() + ")",
                 "Device " + other_psid.address + " PSID VTR2 doesn't match required VTR1 - Skipping",
                 "Filtered out 1 device(s) - keeping only devices with PSID 'VTR1'", "",
                 "Excluded: " + by_name.address + " (tbus: " + *by_name.tbus_name + ")",
                 "WARN: Device " + pending.address +
                     " is running unloaded burned FW, running ignis image reactivate"});
    // Each card that reached the boot-channel check had its channel at the first attempt, so one
    // restart is enough.
    EXPECT_EQ(restarts(), 1u);
    // by_name is among them although it is not selected: its boot channel is excluded after the
    // check has already set the display level there.
    for (const auto& card : {kept, split, by_name})
        EXPECT_EQ(host.cards().tbus_commands(*card.tbus_name), Lines{"DISPLAY_LEVEL 2"}) << card.address;
    Lines reactivations;
    // In a recorded call the tool's own name is left out; the last word is the sub-command and
    // argv[1] the card's address.
    for (const auto& call : host.calls_of("ignis"))
        if (call.argv.back() == "ir") reactivations.push_back(call.argv.at(1));
    EXPECT_EQ(reactivations, Lines{pending.address});
}

TEST_F(CardGateTest, DeviceFilterKeepsTheNamedPathAndListsTheOthersWhenNothingMatches) {
    const CardSpec first = host.add_card(card_of(CardType::VT3, 0x03, 0));
    const CardSpec second = host.add_card(card_of(CardType::VT2, 0x04, 1));

    // The path is given with a trailing slash, which must not prevent the match; the message
    // repeats the option as typed.
    const RunResult kept = gate({"--device", second.pdt_path() + "/"});
    ASSERT_TRUE(kept.exited_with(0)) << kept;
    EXPECT_EQ(selected(kept), Lines{second.address}) << kept;
    expect_lines_in_order(kept, {"Filtered to device matching --device '" + second.pdt_path() + "/'"});

    // This path belongs to no card. The gate stops at "device" and lists the path of each card, so
    // that the user can choose one.
    const RunResult none = gate({"--device", "/dev/pdt/dv49155_pciconf9"});
    ASSERT_TRUE(none.exited_with(0)) << none;
    EXPECT_EQ(stopped_at(none), "device");
    expect_lines_in_order(none,
                          {"No device matches --device '/dev/pdt/dv49155_pciconf9'. Available PDT devices: " +
                           first.pdt_path() + ", " + second.pdt_path()});
}

TEST_F(CardGateTest, OnlyVt2CardsAreRefusedWithoutAQuestion) {
    const CardSpec vt2 = host.add_card(card_of(CardType::VT2, 0x03, 0));
    // A "y" waits on the input, so a question asked by mistake would be answered with yes; the
    // last check shows that the prompt was not printed.
    const RunResult result = gate({"--compare"}, "y\n");
    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_EQ(stopped_at(result), "compatibility");
    expect_lines_in_order(result, {"ERROR: --compare is not supported on VT2 devices.",
                                   "Found 1 VT2 device(s):", "  - " + vt2.address, "",
                                   "Firmware comparison is not available on VT2 devices."});
    EXPECT_EQ(result.out.find("(y/N)"), std::string::npos);
}

TEST_F(CardGateTest, MixedGenerationsAskOnceAndOnlyYesGoesOn) {
    const CardSpec vt2 = host.add_card(card_of(CardType::VT2, 0x03, 0));
    const CardSpec vt3 = host.add_card(card_of(CardType::VT3, 0x04, 1));
    // The whole warning is compared as one piece, so the order of its parts counts: first the
    // cards that stay, then those left out, then the reason and the prompt.
    const std::string block =
        "WARNING: Runtime upgrade is not supported on VT2 devices.\n"
        "Proceeding with 1 non-VT2 device(s):\n  - " +
        vt3.address + "\nSkipping 1 VT2 device(s):\n  - " + vt2.address +
        "\nRuntime upgrade is not supported on VT2 devices.\n\n"
        "Continue with the available devices? (y/N): ";
    // Each entry is the input, whether the gate goes on, and what must follow the prompt. The line
    // is taken as it stands: "yes" and a "y" after a blank both count as no.
    const std::tuple<std::string, bool, std::string> answers[] = {
        {"Y\n", true, ""},
        {"yes\n", false, ""},
        {" y\n", false, ""},
        {"", false, "\n"},  // end of input: the line break the user did not type
    };
    for (const auto& [input, goes_on, after_prompt] : answers) {
        const RunResult result = gate({"--runtime"}, input);
        ASSERT_TRUE(result.exited_with(0)) << result;
        // After a no, the result must follow the prompt directly, which shows that nothing more
        // was done or printed. After a yes the gate prints more, so the search ends with the
        // prompt.
        EXPECT_NE(result.out.find(block + after_prompt + (goes_on ? "" : "card-probe-result: ")),
                  std::string::npos)
            << '"' << input << "\"\n"
            << result;
        // Both branches are spelled as JSON because null and a string have no common type for the
        // conditional operator.
        EXPECT_EQ(stopped_at(result), goes_on ? nlohmann::json(nullptr) : nlohmann::json("compatibility"));
        EXPECT_EQ(selected(result), goes_on ? Lines{vt3.address} : Lines{}) << result;
    }
}

TEST_F(CardGateTest, BootChannelThatAppearsInTheThirdAttempt) {
    const CardSpec early = host.add_card(card_of(CardType::VT3, 0x03, 0));
    CardSpec late_spec = card_of(CardType::VT3, 0x04, 1);
    // Without this the card would get a channel when it is added; the fake service has to create
    // it instead.
    late_spec.has_tbus = false;
    const CardSpec late = host.add_card(late_spec);
    // The fixture's rule answers two restarts and is then used up, so the third restart falls to
    // the rule below, which writes the channel's misc file. Its DEV_NAME carries the address of
    // the card's management function, 0000:04:00.2, by which the channel is matched to the card.
    restart_->times(2);
    host.fake_tool("systemctl")
        .on_regex("^restart ")
        .writes_file("/dev/tbus9/misc", "DEV_NAME    pcie-" + *late.management_address() + "\n");

    const RunResult result = gate({});

    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_EQ(stopped_at(result), nullptr);
    EXPECT_EQ(gate_result(result).at("selected"),
              (nlohmann::json{{{"address", early.address}, {"tbus", *early.tbus_name}},
                              {{"address", late.address}, {"tbus", "tbus9"}}}));
    // The two lines that an attempt prints when the late card has no channel. They must appear
    // after the first and second attempts and not after the third.
    const std::string missing = "ERROR: Failed to find TBUS port for VT device " + late.address +
                                "!\nERROR: 1 out of 2 VT DPUs missing TBUS port! Retrying...\n";
    const auto first = result.out.find(missing);
    ASSERT_NE(first, std::string::npos) << result;
    EXPECT_NE(result.out.find(missing, first + 1), std::string::npos) << result;
    // Searches on behind the second match; a third one would mean that the new channel was not
    // noticed.
    EXPECT_EQ(result.out.find(missing, result.out.find(missing, first + 1) + 1), std::string::npos) << result;
    EXPECT_EQ(restarts(), 3u);
    // Every attempt sets the display level on each channel it found: the late one only in the third.
    EXPECT_EQ(result.read_file("/dev/tbus9/misc"), "DISPLAY_LEVEL 2\n");
    EXPECT_EQ(host.cards().tbus_commands(*early.tbus_name), Lines(3, "DISPLAY_LEVEL 2"));
}

// A VT4 card has no management function, so its host never has a channel for it. The restart
// counts below add up over the runs: 5, then 6, 7 and 8.
TEST_F(CardGateTest, Vt4CardsNeverMapSoTheyAreExcludedOrTheCheckFails) {
    const CardSpec vt3 = host.add_card(card_of(CardType::VT3, 0x03, 0));
    const CardSpec vt4 = host.add_card(card_of(CardType::VT4, 0x04, 1));

    const RunResult unfiltered = gate({});
    ASSERT_TRUE(unfiltered.exited_with(0)) << unfiltered;
    EXPECT_EQ(stopped_at(unfiltered), "tbus");
    // The gate gives up after five attempts, each with its own restart.
    EXPECT_EQ(restarts(), 5u);
    // The last attempt also ends in "Retrying...", but the result follows at once instead of
    // another restart.
    const std::string last = "ERROR: 1 out of 2 VT DPUs missing TBUS port! Retrying...\ncard-probe-result: ";
    EXPECT_NE(unfiltered.out.find(last), std::string::npos) << unfiltered;

    const RunResult filtered = gate({"--exclude", vt4.pdt_path()});
    ASSERT_TRUE(filtered.exited_with(0)) << filtered;
    EXPECT_EQ(selected(filtered), Lines{vt3.address}) << filtered;
    EXPECT_EQ(restarts(), 6u);

    // Naming boot channels changes when the check is content: the VT4 card still gets its error
    // line, but one requested channel was found, so there is no second attempt and tbus7 is only a
    // warning.
    const RunResult by_name = gate({"--tbus", *vt3.tbus_name, "--tbus", "tbus7"});
    ASSERT_TRUE(by_name.exited_with(0)) << by_name;
    EXPECT_EQ(selected(by_name), Lines{vt3.address}) << by_name;
    expect_lines_in_order(by_name, {"ERROR: Failed to find TBUS port for VT device " + vt4.address + "!",
                                    "WARNING: Requested TBUS device(s) not found: tbus7", ""});
    EXPECT_EQ(restarts(), 7u);

    // The name is given twice and must be printed twice, since the requested names are not reduced
    // to distinct ones.
    const RunResult none_found = gate({"--tbus", "tbus7", "--tbus", "tbus7", "--skip-restricted"});
    ASSERT_TRUE(none_found.exited_with(0)) << none_found;
    EXPECT_EQ(stopped_at(none_found), "tbus");
    expect_lines_in_order(none_found,
                          {"WARNING: Requested TBUS device(s) not found: tbus7, tbus7", "",
                           "ERROR: None of the requested TBUS devices were found: tbus7, tbus7", ""});
    EXPECT_EQ(restarts(), 8u) << "no second attempt";
}

TEST_F(CardGateTest, SkipRestrictedLeavesOutCardsThisHostCannotOwn) {
    const CardSpec owned = host.add_card(card_of(CardType::VT3, 0x03, 0));
    CardSpec restricted = card_of(CardType::VT3, 0x04, 1);
    // The card has no channel and is not privileged. With --skip-restricted it must be listed as
    // skipped, with null as its channel, and cause neither an error line nor another restart.
    restricted.has_tbus = false;
    restricted.privileged = false;
    restricted = host.add_card(restricted);

    const RunResult result = gate({"--skip-restricted"});

    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_EQ(selected(result), Lines{owned.address}) << result;
    EXPECT_EQ(gate_result(result).at("skipped"),
              (nlohmann::json{{{"address", restricted.address}, {"tbus", nullptr}}}));
    expect_lines_in_order(result, {"INFO: Skipping device " + restricted.address +
                                   " - no TBUS ownership on this host (--skip-restricted)"});
    EXPECT_EQ(result.out.find("ERROR:"), std::string::npos) << result;
    EXPECT_EQ(restarts(), 1u);
}

// The boot-channel check sets force mode in the host's /etc/tbus.conf before it restarts the service. The
// file stays the host's: its owner, group and mode, and a file bind-mounted onto the path (a container's,
// or one placed by configuration management) is edited where it is, also when its directory is read-only.
TEST_F(CardGateTest, ForceModeIsSetInTheHostsOwnConfigurationFile) {
    host.add_card(card_of(CardType::VT3, 0x03, 0));
    // The shell fills in $f from the script's first line. Status 9 ends the script if a mount
    // fails, so the test does not go on to check an ordinary file.
    const std::string bind = "mount --bind $f /etc/tbus.conf || exit 9\n";
    // /etc is bound onto itself so that this mount alone can be made read-only. The file is bound
    // afterwards: bound first, it would be hidden by the new mount of /etc, and as a mount of its
    // own it stays writable.
    const std::string read_only_dir =
        "mount --bind /etc /etc && mount -o remount,bind,ro /etc || exit 9\n" + bind;
    struct Case {
        const char* name;
        const char* config;
        std::string mounts;  // the file is /tmp/managed-tbus.conf when there are any
        const char* edited;
    };
    // The first case has the setting commented out, the second a last line without a line break,
    // which must not run together with the added setting. In the third, the comment that mentions
    // FORCE_MODE 1 must neither pass for the setting nor be changed.
    const Case cases[] = {
        {"group-owned, setting edited", "#FORCE_MODE 0\n", "", "FORCE_MODE 1\n"},
        {"group-owned, setting added", "TIMEOUT 5", "", "TIMEOUT 5\nFORCE_MODE 1\n"},
        {"prose after the active setting",
         "FORCE_MODE 0\n# FORCE_MODE 1 lets the host own the boot channel.\n", "",
         "FORCE_MODE 1\n# FORCE_MODE 1 lets the host own the boot channel.\n"},
        {"bind-mounted, setting edited", "TIMEOUT 5\nFORCE_MODE 0\n", bind, "TIMEOUT 5\nFORCE_MODE 1\n"},
        {"bind-mounted, setting added", "TIMEOUT 5\n", bind, "TIMEOUT 5\nFORCE_MODE 1\n"},
        {"bind-mounted in a read-only directory", "TIMEOUT 5\nFORCE_MODE 0\n", read_only_dir,
         "TIMEOUT 5\nFORCE_MODE 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With mounts, the file lies elsewhere and /etc/tbus.conf, written by SetUp(), serves as
        // the mount point, which has to exist.
        const std::string file = c.mounts.empty() ? "/etc/tbus.conf" : "/tmp/managed-tbus.conf";
        host.write_file(file, c.config);
        // The gate's output is shown if it fails, and a warning about the setting is shown in any
        // case. Either would come before the two expected parts and break the exact comparison
        // below. The owner and mode are read from the file itself, the content through the path
        // the service uses.
        const RunResult result = host.run_shell(
            "f=" + file + "; chown 65534:65534 $f; chmod 0640 $f\n" + c.mounts +
                "\"$KORA_CARD_PROBE\" gate --pause 0.01 >/tmp/gate.out 2>&1 || cat /tmp/gate.out\n"
                "grep 'WARN: Could not set' /tmp/gate.out\n"
                "stat -c '%u:%g %a' $f\n"
                "cat /etc/tbus.conf\n",
            RunOptions{std::chrono::milliseconds(60000), ""});
        ASSERT_TRUE(result.exited_with(0)) << result;
        EXPECT_EQ(result.out, std::string("65534:65534 640\n") + c.edited) << result;
    }
}

TEST_F(CardGateTest, HostileCardTextsRunNothingAndReachTheTerminalSpelledOut) {
    const CardSpec plain = host.add_card(card_of(CardType::VT3, 0x04, 1));
    const CardSpec hostile = host.add_card(hostile_card(host, 0x03));

    // The name holds quotes of no kind but semicolons and a real line break, and it must still
    // match the card's channel as one value.
    const RunResult result = gate({"--exclude", *hostile.tbus_name});

    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_EQ(selected(result), Lines{plain.address}) << result;
    EXPECT_TRUE(host.calls_of(kSentinelTool).empty()) << result;
    // Here the line break is the two characters backslash and n, as the terminal should show it;
    // the log is expected to keep the real one.
    const std::string tbus_shown = "tbus9;kora-sentinel;\\nkora-sentinel";
    EXPECT_NE(result.out.find("Excluded: " + hostile.address + " (tbus: " + tbus_shown + ")"),
              std::string::npos)
        << result;
    ASSERT_EQ(host.log_dirs().size(), 1u);
    const auto run_log = kora_installer::testing::read_file(host.log_dirs()[0] / "VT_Upgrade.log");
    EXPECT_NE(run_log.find("(tbus: " + *hostile.tbus_name + ")"), std::string::npos) << run_log;
}

}  // namespace
}  // namespace kora_installer::e2e
