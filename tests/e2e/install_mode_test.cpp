// The program's main job through the program itself, inside simulated hosts: a bundle installed on every
// selected card at once, the verification tables, the upgrade summary, the upgrade results document as a
// YAML 1.1 reader sees it, the run log and per-card logs, and the exit status with the 3-port-switch
// faults folded in. The boot-channel check pauses a minute after the service restart; the program runs on
// a stepped clock that passes that minute at once, while every other wait of the program keeps its real
// length. Where a card never comes up, the program's clock is moved past its specified wait as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "card_host.hpp"
#include "host_processes.hpp"
#include "install_scenario.hpp"
#include "run_checks.hpp"
#include "shell_command.hpp"
#include "simulated_host_test.hpp"
#include "stepped_clock.hpp"
#include "support/file_text.hpp"

namespace kora_installer::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// For runs at a channel that never answers, whose reads of it take two minutes each: a faster clock for the
// whole run. Their installs' help probe may time out on a loaded machine, which these runs do not look at.
constexpr const char* kHungChannelClockRate = "+0 x20";
constexpr const char* kFaultLine = "ERROR: Failed to bring UP oob_net0";

// Each text occurs in `text`, each at or after the one before.
void expect_in_order(const std::string& text, const std::vector<std::string>& parts) {
    std::size_t from = 0;
    for (const auto& part : parts) {
        const auto found = text.find(part, from);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << part << "\n" << text;
        from = found;
    }
}

// How often `part` occurs in `text`, without overlaps.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// How the per-card log files and folder of an address begin.
std::string card_prefix(const std::string& address) {
    std::string name = "VT_" + address;
    for (char& c : name)
        if (c == ':') c = '_';
    return name;
}

class InstallMode : public SimulatedHostTest {
  protected:
    void SetUp() override {
        SimulatedHostTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(fs::exists("/usr/bin/faketime")) << "faketime is missing: run scripts/setup.sh";
        ASSERT_FALSE(SteppedClock::library().empty()) << "libfaketime is missing: run scripts/setup.sh";
        lay_install_host(host);
        bundle_ = "/tmp/bundle-" + host.dir().filename().string() + ".vtb";
    }

    void make(bool with_versions = true) { ASSERT_EQ(make_bundle(host, bundle_, with_versions), ""); }

    // The program's command line on the stepped clock (stepped_clock.hpp); a script that runs it starts
    // SteppedClock::restart_pause_driver() first.
    std::string program_line(const std::vector<std::string>& extra = {}) const {
        return SteppedClock::program_env() + shell_quoted(KORA_BINARY) + " -b " + shell_quoted(bundle_) +
               shell_arguments(extra);
    }

    // The program's command line under faketime at `clock_rate`, for runs whose every wait may shrink.
    std::string command_line(const std::vector<std::string>& extra, const std::string& clock_rate) const {
        return "FAKETIME_ONLY_CMDS=kora-installer faketime -f " + shell_quoted(clock_rate) + " " +
               shell_quoted(KORA_BINARY) + " -b " + shell_quoted(bundle_) + shell_arguments(extra);
    }

    RunResult install(const std::vector<std::string>& extra = {}) {
        const SteppedClock clock(host);
        return host.run_shell(SteppedClock::past_restart_pauses(program_line(extra)),
                              RunOptions{std::chrono::seconds(300), ""});
    }

    RunResult install(const std::vector<std::string>& extra, const std::string& clock_rate) {
        return host.run_shell(command_line(extra, clock_rate), RunOptions{std::chrono::seconds(300), ""});
    }

    Json document(const std::string& prefix) const {
        const auto dirs = host.log_dirs();
        if (dirs.empty()) return nullptr;
        const auto found = files_named(dirs.back(), prefix + "_");
        EXPECT_EQ(found.size(), 1u) << prefix << " in " << dirs.back();
        return found.empty() ? Json(nullptr) : load_yaml(found.front());
    }

    std::string bundle_;
};

// Two cards that the gate drops for an error: 0000:05:00.0, whose reactivation of its waiting firmware
// fails, and 0000:06:00.0, which has no PSID.
void add_cards_the_gate_drops(SimulatedHost& host) {
    CardSpec pending = installable_vt3(0x05, 2);
    pending.firmware["nic"] = {"32.41.1000", "32.43.1010"};
    pending.rules.push_back(CardRule::fails("ignis", " ir$", 1, "-E- image reactivation failed\n"));
    host.add_card(pending);
    CardSpec no_psid = installable_vt3(0x06, 3);
    no_psid.psid.reset();
    host.add_card(no_psid);
}

// Cards on boot channels of rare layouts: those of `failed`, whose install tool fails after the push, are
// neither announced ready nor verified; those of `up` are seen ready, and only once the card wrote its
// ready line, so that their tool was not stopped before it.
void expect_only_new_ready_lines_count(const RunResult& result, const std::vector<CardSpec>& failed,
                                       const std::vector<CardSpec>& up) {
    EXPECT_TRUE(result.exited_with(1)) << result;
    EXPECT_TRUE(has(result, "\nInstallation is over, " + std::to_string(up.size()) + "/" +
                                std::to_string(up.size() + failed.size()) + " devices finished."))
        << result;
    for (const auto& card : failed) {
        EXPECT_TRUE(
            has(result, "Device " + card.address +
                            " did not finish successfully: VTB installation failed with return code 1"))
            << card.address << "\n"
            << result;
        EXPECT_FALSE(has(result, " done: Device " + card.address + " is ready")) << card.address;
        EXPECT_FALSE(has(result, "Verification for device: " + card.address)) << card.address;
    }
    for (const auto& card : up) {
        EXPECT_TRUE(has(result, " done: Device " + card.address + " is ready")) << card.address << "\n"
                                                                                << result;
        EXPECT_TRUE(has(result, "\nVerification for device: " + card.address + " (PSID: ")) << card.address;
        const auto card_output = result.read_file("/dev/" + *card.tbus_name + "/card_output");
        EXPECT_TRUE(card_output && card_output->find("INFO: DPU is ready") != std::string::npos)
            << card.address << ": its tool was stopped before the card wrote its ready line";
    }
}

class InstallOnHostsOf : public InstallMode, public ::testing::WithParamInterface<int> {};

TEST_P(InstallOnHostsOf, EveryCardIsInstalledVerifiedReportedAndKeptOnRecord) {
    const int count = GetParam();
    for (int i = 0; i < count; ++i) host.add_card(installable_vt3(0x03 + i, i, 0.2 + 0.05 * (i % 4)));
    make();
    const auto& cards = host.cards().cards();

    const RunResult result = install();

    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_TRUE(has(result, "\nThe following DPUs are about to be upgraded:\n")) << result;
    EXPECT_TRUE(has(result, "\nPost-installation verification results:\n")) << result;
    EXPECT_TRUE(has(result, "Total Devices: " + std::to_string(count) +
                                "\n[V] Upgrade Successful: " + std::to_string(count) + "\n"))
        << result;
    EXPECT_FALSE(has(result, "Installation is over")) << result;
    EXPECT_FALSE(has(result, "3 PORT SWITCH NOT RESPONDING")) << result;
    // The last card to finish is counted too, however close it came to the end of the supervision.
    const std::string all = std::to_string(count) + "/" + std::to_string(count);
    EXPECT_TRUE(has(result, all + " done: Device ")) << result;
    for (const auto& card : cards) {
        EXPECT_TRUE(has(result, " done: Device " + card.address + " is ready\n")) << card.address;
        EXPECT_TRUE(
            has(result, "\nVerification for device: " + card.address + " (PSID: " + *card.psid + ")\n"))
            << card.address;
    }
    EXPECT_EQ(host.calls_of("vtb-install").size(), static_cast<std::size_t>(count) + 1);  // with --help
    EXPECT_FALSE(fs::exists(host.lock_file()));

    ASSERT_EQ(host.log_dirs().size(), 1u);
    const fs::path log_dir = host.log_dirs()[0];
    const std::string run_log = testing::read_file(log_dir / "VT_Upgrade.log");
    EXPECT_NE(run_log.find("UPGRADE SUMMARY REPORT"), std::string::npos);
    EXPECT_NE(run_log.find(" done: Device " + cards.back().address + " is ready"), std::string::npos);
    for (const auto& card : cards) {
        EXPECT_EQ(files_named(log_dir / (card_prefix(card.address) + "_logs"), "VT_").empty(), false)
            << card.address;
        EXPECT_EQ(files_named(log_dir, card_prefix(card.address) + "_vtb_install_output_").size(), 1u)
            << card.address;
    }

    const Json doc = document("upgrade_results");
    ASSERT_TRUE(doc.is_object()) << doc;
    EXPECT_EQ(doc["Summary"]["Statistics"]["matching"], count) << doc["Summary"];
    EXPECT_EQ(doc["Summary"]["Statistics"]["3ps_issue"], 0);
    EXPECT_EQ(doc["Device"].size(), static_cast<std::size_t>(count));
    for (const auto& card : cards) {
        const Json& block = doc[*card.serial_number];
        EXPECT_EQ(block["Status"], "Success") << block;
        EXPECT_EQ(block["TBUS"], *card.tbus_name) << block;
        EXPECT_EQ(block["NIC_FW"]["Post Upgrade"], "32.43.1010") << block;
        EXPECT_EQ(block["ResetRequired"], false) << block;
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, InstallOnHostsOf, ::testing::Values(1, 4, 32));

// How each card of three comes out of the install, and the status the run must end with.
enum class Outcome { AT_TARGET, MISMATCH, UNREADABLE };
struct StatusCase {
    const char* name;
    std::array<Outcome, 3> outcomes;
    std::array<bool, 3> faulty;
    int status;
};

class InstallStatus : public InstallMode, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(InstallStatus, VerificationAndSwitchFaultsComposeTheExitStatus) {
    const StatusCase& c = GetParam();
    for (int i = 0; i < 3; ++i) {
        CardSpec card = installable_vt3(0x03 + i, i);
        if (c.outcomes[i] == Outcome::MISMATCH)
            card.install.firmware_after["nic"] = {"32.41.1000", std::nullopt};
        if (c.outcomes[i] == Outcome::UNREADABLE)
            card.install.firmware_after["bmc"] = {std::nullopt, std::nullopt};
        if (c.faulty[i]) card.install.fault_line = kFaultLine;
        host.add_card(card);
    }
    make();

    const RunResult result = install();

    EXPECT_TRUE(result.exited_with(c.status)) << result;
    const bool any_faulty = c.faulty[0] || c.faulty[1] || c.faulty[2];
    EXPECT_EQ(has(result, "3 PORT SWITCH NOT RESPONDING"), any_faulty) << result;
    // The summary ends before the banner, so the banner's list is the last word of the run.
    if (any_faulty) {
        EXPECT_LT(result.out.find("UPGRADE SUMMARY REPORT"), result.out.find("3 PORT SWITCH"));
    }
    EXPECT_FALSE(has(result, "Process is terminating")) << result;
    const Json doc = document("upgrade_results");
    ASSERT_TRUE(doc.is_object()) << doc;
    int faulty = 0;
    for (int i = 0; i < 3; ++i) {
        const Json& block = doc[host.cards().cards()[i].serial_number.value()];
        EXPECT_EQ(block["3PS_Issue"], c.faulty[i]) << block;
        EXPECT_EQ(block["Status"], c.outcomes[i] == Outcome::AT_TARGET ? "Success" : "Failed") << block;
        faulty += c.faulty[i];
    }
    EXPECT_EQ(doc["Summary"]["Statistics"]["3ps_issue"], faulty);
}

constexpr auto OK = Outcome::AT_TARGET;
constexpr auto BAD = Outcome::MISMATCH;
constexpr auto NA = Outcome::UNREADABLE;
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallStatus,
    ::testing::Values(StatusCase{"AllAtTarget", {OK, OK, OK}, {false, false, false}, 0},
                      StatusCase{"CleanStaysCleanWithAFault", {OK, OK, OK}, {false, true, false}, 0},
                      StatusCase{"Mismatch", {OK, BAD, OK}, {false, false, false}, 1},
                      StatusCase{"MismatchSomeFaulty", {OK, BAD, OK}, {true, false, false}, 102},
                      StatusCase{"MismatchAllFaulty", {BAD, BAD, OK}, {true, true, true}, 101},
                      StatusCase{"Unreadable", {OK, OK, NA}, {false, false, false}, 2},
                      StatusCase{"UnreadableSomeFaulty", {NA, OK, OK}, {false, false, true}, 202},
                      StatusCase{"UnreadableAllFaulty", {NA, OK, OK}, {true, true, true}, 201}),
    [](const auto& info) { return std::string(info.param.name); });

// Cards the user selected that the gate drops for an error before the install (a reactivation that
// fails, a card without PSID) are failed cards: named with their reasons in the summary and the results
// document, and the run fails while the other cards are installed.
TEST_F(InstallMode, CardsDroppedForAnErrorBeforeTheInstallFailTheRun) {
    host.add_card(installable_vt3(0x03, 0));
    host.add_card(installable_vt3(0x04, 1));
    add_cards_the_gate_drops(host);
    make();
    const auto& cards = host.cards().cards();

    const RunResult result = install();

    EXPECT_TRUE(result.exited_with(1)) << result;
    expect_lines_in_order(
        result,
        {"ERROR: Device " + cards[3].address + " has no PSID information",
         "ERROR: Failed to reset IR on device " + cards[2].address + ": -E- image reactivation failed",
         "Total Devices: 4", "[V] Upgrade Successful: 2", "[X] Upgrade Failed: 2",
         "[X]  - Installation Failed: 2", "The following devices did not pass upgrades successfully:",
         "      1. " + cards[3].address + " (PSID: N/A) - Installation error: No PSID information",
         "      2. " + cards[2].address + " (PSID: " + *cards[2].psid +
             ") - Installation error: Failed to reset IR (image reactivation)"});
    EXPECT_FALSE(has(result, "Process is terminating")) << result;
    EXPECT_EQ(host.calls_of("vtb-install").size(), 3u) << "two installs and the flag probe";

    const Json doc = document("upgrade_results");
    ASSERT_TRUE(doc.is_object()) << doc;
    EXPECT_EQ(doc["Device"].size(), 4u) << doc["Device"];
    const Json& errors = doc["Summary"]["Not_Matching_Devices"]["Installation_Errors"];
    EXPECT_EQ(errors[*cards[3].serial_number]["Reason"], "No PSID information") << errors;
    EXPECT_EQ(errors[*cards[2].serial_number]["Reason"], "Failed to reset IR (image reactivation)") << errors;
    for (const int i : {2, 3}) EXPECT_EQ(doc[*cards[i].serial_number]["Status"], "Failed") << i;
    for (const int i : {0, 1}) EXPECT_EQ(doc[*cards[i].serial_number]["Status"], "Success") << i;
}

TEST_F(InstallMode, ABundleWithoutVersionsNamesTheReadyCardsAndWritesNoDocument) {
    for (int i = 0; i < 2; ++i) host.add_card(installable_vt3(0x03 + i, i));
    make(/*with_versions=*/false);

    const RunResult result = install();

    ASSERT_TRUE(result.exited_with(0)) << result;
    const auto& cards = host.cards().cards();
    EXPECT_TRUE(has(result, "\nInstallation completed successfully on device(s): " + cards[0].address + ", " +
                                cards[1].address +
                                "\nHowever, the provided bundle does not contain the required "
                                "'info-v0' component needed for firmware version validation.\n"))
        << result;
    EXPECT_FALSE(has(result, "UPGRADE SUMMARY REPORT")) << result;
    ASSERT_EQ(host.log_dirs().size(), 1u);
    EXPECT_TRUE(files_named(host.log_dirs()[0], "upgrade_results_").empty());
}

// A card whose boot channel stops answering once its tool printed the ready line: the run ends, the card
// counts as ready through the tool's output, and the lock is given back.
TEST_F(InstallMode, ACardWhoseChannelStallsAfterTheReadyLineIsReadyAndTheRunEnds) {
    CardSpec card = installable_vt3(0x03, 0);
    card.install.prints_ready_line = true;
    card.install.stalls_channel = true;
    host.add_card(card);
    make();

    const RunResult result = install();

    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_TRUE(has(result, "Total Devices: 1\n[V] Upgrade Successful: 1\n")) << result;
    EXPECT_FALSE(fs::exists(host.lock_file()));
}

// An install tool that prints the card's ready line and ends at once, in a normal and a runtime install:
// the pause after the tool's end leaves the card's monitor the time to read the card's own ready line on
// its channel, so the card is confirmed from there as without the tool's line, from the channel's text that
// also carries the card's new BMC version. The program runs at the real rate, past the pauses after the
// service's restarts, and the card comes up once its clock runs at a quarter of the real rate: the three
// seconds of the pause are then twelve, against a read of the channel every second.
class InstallWithAToolThatPrintsTheReadyLine : public InstallMode,
                                               public ::testing::WithParamInterface<bool> {};

TEST_P(InstallWithAToolThatPrintsTheReadyLine, TheCardIsConfirmedFromItsChannel) {
    const bool runtime = GetParam();
    ASSERT_FALSE(SteppedClock::library().empty()) << "libfaketime is missing: run scripts/setup.sh";
    CardSpec card = installable_vt3(0x03, 0);
    card.install.prints_ready_line = true;
    card.install.runs_after_ready = 0;
    card.install.lines_after_push = {"INFO: BMC firmware was updated to: 25.10-1"};
    card.install.ready_waits_for_file = "/tmp/card-may-come-up";
    if (runtime) {
        card.install.firmware_after = bundle_firmware(/*pending=*/true);
        host.fake_tool("qemu-aarch64-static");
    }
    host.add_card(card);
    make();
    const SteppedClock clock(host);

    const RunResult result = host.run_shell(
        "start=$(date +%s.%N)\n" + SteppedClock::restart_pause_driver() +
            program_line(runtime ? std::vector<std::string>{"--runtime"} : std::vector<std::string>{}) +
            " & program=$!\n" +
            "for i in $(seq 1200); do [ -e \"$KORA_SIM_RUN/installed/tbus0\" ] && break; sleep 0.1; done\n" +
            "kill $clock_driver\n" + SteppedClock::slow_down_since("$start", "0.25") +
            "\ntouch /tmp/card-may-come-up\nwait $program; echo program-status=$?\n",
        RunOptions{std::chrono::seconds(300), ""});

    EXPECT_TRUE(has(result, "program-status=0\n")) << result;
    EXPECT_TRUE(has(result, "1/1 done: Device " + card.address + " is ready\n")) << result;
    EXPECT_TRUE(has(result, "Total Devices: 1\n[V] Upgrade Successful: 1\n")) << result;
    ASSERT_EQ(host.log_dirs().size(), 1u);
    const fs::path log_dir = host.log_dirs()[0];
    const auto install_logs = files_named(log_dir, card_prefix(card.address) + "_vtb_install_output_");
    ASSERT_EQ(install_logs.size(), 1u);
    EXPECT_NE(testing::read_file(install_logs[0]).find(runtime ? "Runtime upgrade finished" : "DPU is ready"),
              std::string::npos);
    const auto misc_logs = files_named(log_dir, card_prefix(card.address) + "_cat_tbus_misc_cmd_");
    ASSERT_EQ(misc_logs.size(), 1u);
    const std::string misc_log = testing::read_file(misc_logs[0]);
    EXPECT_TRUE(misc_log.ends_with("\n[SUCCESS: Expected status found]")) << misc_log;
    EXPECT_NE(misc_log.find("INFO: BMC firmware was updated to: 25.10-1\n"), std::string::npos) << misc_log;
    EXPECT_FALSE(fs::exists(host.lock_file()));
}

INSTANTIATE_TEST_SUITE_P(Modes, InstallWithAToolThatPrintsTheReadyLine, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Runtime" : "Normal"); });

// Boot channels whose driver refuses CLEAR_ON_READ and keeps the log across the push's reset, while the
// uptime restarts there: one keeps only its last four lines, so the reset's first line pushes the oldest
// out; one shows its log empty for a moment after the reset. On each, a card whose install tool fails after
// the push is neither announced ready nor verified, and a card that comes up is seen ready only once its
// new boot wrote the ready line: its tool is not stopped before that.
TEST_F(InstallMode, OnARingOrALogShownEmptyAtTheResetOnlyTheNewBootsReadyLineCounts) {
    const auto add = [&](int bus, bool ring, bool comes_up) {
        CardSpec card = installable_vt3(bus, bus - 0x03, 2.0);
        card.misc_text = "DEV_NAME    pcie-" + *card.management_address() +
                         "\nUP_TIME     80(s)\n---------------------------------------\n"
                         "             Log Messages\n---------------------------------------\n"
                         "INFO: boot channel ready\nINFO: booting 4.10.0-37\nINFO: DPU is ready\n"
                         "INFO: oob_net0 up\n";
        card.install.restarted_uptime = 3;
        if (ring) {
            card.misc_ring_lines = 4;
            card.install.lines_after_push = {"VTR boot: card reset requested by host"};
        } else {
            card.install.log_blank_after_push = 1.0;
        }
        if (!comes_up) {
            card.install.ready_after.reset();
            card.install.exit_status = 1;
            card.install.runs_after_ready = 2.0;  // the channel is read meanwhile, the log back and kept
        }
        return host.add_card(card);
    };
    const std::vector<CardSpec> failed{add(0x03, true, false), add(0x04, false, false)};
    const std::vector<CardSpec> up{add(0x05, true, true), add(0x06, false, true)};
    make();

    expect_only_new_ready_lines_count(install(), failed, up);
    EXPECT_FALSE(fs::exists(host.lock_file()));
}

// Boot channels whose driver takes no command and shows no "Log Messages" divider, whose header's boot
// state changes with the push's reset while its uptime restarts, and beside them the common channel, which
// honours CLEAR_ON_READ. On each, the log before the drain holds the ready line; a card whose install tool
// fails after the push is neither announced ready nor verified, and a card that comes up is seen ready only
// once its new boot wrote the ready line: its tool is not stopped before that.
TEST_F(InstallMode, WithoutTheDividerAHeaderFieldThatChangesAtTheResetMakesNoOldLineNew) {
    const auto add = [&](int bus, bool divider, bool comes_up) {
        CardSpec card = installable_vt3(bus, bus - 0x03, 2.0);
        card.misc_text = "DEV_NAME    pcie-" + *card.management_address() +
                         "\nBOOT_STATE  RUNNING\nUP_TIME     80(s)\n" +
                         (divider ? "---------------------------------------\n             Log Messages\n"
                                    "---------------------------------------\n"
                                  : "") +
                         "INFO: boot channel ready\nINFO: booting 4.10.0-37\nINFO: DPU is ready\n"
                         "INFO: oob_net0 up\n";
        card.misc_clears_on_read = divider;
        card.misc_refuses_commands = !divider;
        card.install.header_after_push = {{"BOOT_STATE", "RESETTING"}};
        card.install.restarted_uptime = 3;
        card.install.lines_after_push = {"INFO: card reset"};
        if (!comes_up) {
            card.install.ready_after.reset();
            card.install.exit_status = 1;
            card.install.runs_after_ready = 2.0;  // the channel is read meanwhile
        }
        return host.add_card(card);
    };
    const std::vector<CardSpec> failed{add(0x03, false, false), add(0x04, true, false)};
    const std::vector<CardSpec> up{add(0x05, false, true), add(0x06, true, true)};
    make();

    expect_only_new_ready_lines_count(install(), failed, up);
    EXPECT_FALSE(fs::exists(host.lock_file()));
}

// The card's log before the drain holds its last install of the same bundle, ready line included, and its
// install tool prints no ready line. On a channel that honours CLEAR_ON_READ the drain empties that log, so
// when the card writes the same lines again it is seen ready from misc, and the run ends well: the same
// bundle installed again, the same runtime upgrade run twice.
struct RepeatedCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> lines_before_ready;
    const char* ready_line;
};

class InstallRepeated : public InstallMode, public ::testing::WithParamInterface<RepeatedCase> {};

TEST_P(InstallRepeated, OnAChannelThatHonoursTheClearTheCardIsSeenReadyFromMisc) {
    const RepeatedCase& c = GetParam();
    const bool runtime = !c.args.empty();
    CardSpec spec = installable_vt3(0x03, 0, 1.0);
    spec.misc_clears_on_read = true;
    std::string last_run;
    for (const auto& line : c.lines_before_ready) last_run += line + "\n";
    spec.misc_text = "DEV_NAME    pcie-" + *spec.management_address() +
                     "\nUP_TIME     80(s)\n---------------------------------------\n"
                     "             Log Messages\n---------------------------------------\n" +
                     last_run + "INFO: " + c.ready_line + "\n";
    spec.install.lines_after_push = c.lines_before_ready;
    if (runtime) {
        spec.install.firmware_after = bundle_firmware(/*pending=*/true);
        host.fake_tool("qemu-aarch64-static");
    } else {
        spec.install.restarted_uptime = 3;
    }
    const CardSpec card = host.add_card(spec);
    make();

    const RunResult result = install(c.args);

    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_TRUE(has(result, "1/1 done: Device " + card.address + " is ready\n")) << result;
    EXPECT_TRUE(has(result, "[V] Upgrade Successful: 1\n")) << result;
    ASSERT_EQ(host.log_dirs().size(), 1u);
    const auto misc_logs = files_named(host.log_dirs()[0], card_prefix(card.address) + "_cat_tbus_misc_cmd_");
    ASSERT_EQ(misc_logs.size(), 1u);
    EXPECT_TRUE(testing::read_file(misc_logs[0]).ends_with("[SUCCESS: Expected status found]"))
        << testing::read_file(misc_logs[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, InstallRepeated,
    ::testing::Values(RepeatedCase{"SameBundle",
                                   {},
                                   {"VTR boot: card reset requested by host", "INFO: booting 4.11.0-50"},
                                   "DPU is ready"},
                      RepeatedCase{"SameRuntimeUpgrade",
                                   {"--runtime"},
                                   {"INFO: runtime upgrade started", "INFO: live patch applied"},
                                   "Runtime upgrade finished"}),
    [](const auto& info) { return std::string(info.param.name); });

// A boot channel that never answers, as one an earlier run left hung: the check's read of it ends at its
// bound with a line that says so, and the check goes on as for any channel it did not find; each later
// attempt finds that read still stuck and says so instead of claiming a wait of its own. Unfiltered, the
// card it could not map costs the check its attempts and the run fails; with the other card's channel
// named, the run installs that card.
TEST_F(InstallMode, ABootChannelThatNeverAnswersFailsItsCheckAtTheBoundAndTheRunGoesOn) {
    CardSpec hung = installable_vt3(0x03, 0);
    hung.channel_hangs = true;
    host.add_card(hung);
    const CardSpec healthy = host.add_card(installable_vt3(0x04, 1));
    make();
    const std::string no_answer = "ERROR: Error reading from /dev/tbus0/misc: no answer within 120 seconds\n";
    const std::string still_stuck =
        "ERROR: Error reading from /dev/tbus0/misc: still no answer (an earlier read of it has not ended)\n";
    const std::string not_found =
        "ERROR: Failed to find TBUS port for VT device 0000:03:00.0!\n"
        "ERROR: 1 out of 2 VT DPUs missing TBUS port! Retrying...\n";

    const RunResult unfiltered = install({}, kHungChannelClockRate);

    EXPECT_TRUE(unfiltered.exited_with(1)) << unfiltered;
    EXPECT_EQ(occurrences(unfiltered.out, no_answer), 1u) << unfiltered;
    EXPECT_EQ(occurrences(unfiltered.out, still_stuck + not_found), 4u) << unfiltered;
    expect_in_order(unfiltered.out, {no_answer + not_found, still_stuck});
    expect_lines_in_order(unfiltered, {"Summary:", "ERROR: Issue was found in TBUS device.",
                                       "ERROR: Process is terminating with exit code 1!"});
    EXPECT_TRUE(host.calls_of("vtb-install").empty()) << unfiltered;
    EXPECT_FALSE(fs::exists(host.lock_file()));

    const RunResult named = install({"-r", *healthy.tbus_name}, kHungChannelClockRate);

    ASSERT_TRUE(named.exited_with(0)) << named;
    EXPECT_EQ(occurrences(named.out, no_answer), 1u) << named;
    EXPECT_TRUE(has(named, "Total Devices: 1\n[V] Upgrade Successful: 1\n")) << named;
    EXPECT_FALSE(fs::exists(host.lock_file()));
}

// Ctrl-C or SIGTERM while the check waits for a channel that never answers ends the run at once, through
// the program's interrupt path: status 130, "Interrupted." and no lock left.
TEST_F(InstallMode, AnInterruptDuringTheCheckOfAHungChannelEndsTheRunAtOnce) {
    CardSpec hung = installable_vt3(0x03, 0);
    hung.channel_hangs = true;
    host.add_card(hung);
    make();
    // The program holds the channel's misc open only while it reads it. The read's bound is two minutes of
    // the real time: a run that waited for it would take that long.
    const std::string reading = "ls -l /proc/$program/fd 2>/dev/null | grep -q '/dev/tbus0/misc$'";
    const SteppedClock clock(host);

    const RunResult result = host.run_shell(
        SteppedClock::restart_pause_driver() + "for signal in INT TERM; do\n" + program_line() +
            " >/tmp/run.out 2>/tmp/run.err & program=$!\n"
            "  for i in $(seq 1200); do " +
            reading +
            " && break; sleep 0.05; done\n"
            "  " +
            reading +
            " || echo \"$signal: the check never read the channel\"\n"
            "  start=$(date +%s%N)\n"
            "  kill -$signal $program; wait $program; status=$?\n"
            "  took=$(( ($(date +%s%N) - start) / 1000000 ))\n"
            "  [ $took -lt 30000 ] || echo \"$signal: took $took ms\"\n"
            "  echo \"$signal status=$status$(tr '\\n' ' ' </tmp/run.err)\"\n"
            "  [ -e /tmp/upgrade_vt.lock ] && echo lock-left\n"
            "done\n"
            "kill $clock_driver\n",
        RunOptions{std::chrono::seconds(300), ""});

    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_EQ(result.out, "INT status=130 Interrupted. \nTERM status=130 Interrupted. \n") << result;
    EXPECT_TRUE(host.calls_of("vtb-install").empty()) << result;
}

// With -c every card's configuration file is written before its install tool starts, and handed to it.
TEST_F(InstallMode, EachCardGetsItsConfigurationFileBeforeItsInstall) {
    for (int i = 0; i < 2; ++i) host.add_card(installable_vt3(0x03 + i, i));
    make();
    host.write_file("/tmp/install.yaml",
                    "global_configs:\n  variables:\n    MODE: fast\ntbus:\n  tbus1:\n"
                    "    variables:\n      MODE: slow\n");

    const RunResult result = install({"-c", "/tmp/install.yaml"});

    ASSERT_TRUE(result.exited_with(0)) << result;
    for (const char* tbus : {"tbus0", "tbus1"}) {
        const std::string cfg = std::string("/tmp/") + tbus + "-vt.cfg";
        bool handed = false;
        for (const auto& call : host.calls_of("vtb-install")) {
            const auto& argv = call.argv;
            for (std::size_t i = 0; i + 1 < argv.size(); ++i)
                handed = handed || (argv[i] == "-c" && argv[i + 1] == cfg);
        }
        EXPECT_TRUE(handed) << tbus;
        EXPECT_EQ(fs::status(host.path_of(cfg)).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << tbus;
    }
    EXPECT_EQ(host.read_file("/tmp/tbus1-vt.cfg"), "MODE=\"slow\"\n");
}

// The runtime and deferred modes need qemu-aarch64-static on a host that is not Arm; with it the cards
// take the bundle in that mode and a component whose new version only waits for activation counts as at
// target.
struct ModeCase {
    const char* name;
    std::vector<std::string> args;
    bool qemu;
    int status;
    const char* line;
};

class InstallModes : public InstallMode, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(InstallModes, RunOnlyWithTheirPrerequisitesAndCountPendingVersionsAsInstalled) {
    const ModeCase& c = GetParam();
    CardSpec card = installable_vt3(0x03, 0);
    card.install.firmware_after = bundle_firmware(/*pending=*/true);
    host.add_card(card);
    make();
    if (c.qemu) host.fake_tool("qemu-aarch64-static");

    const RunResult result = install(c.args);

    EXPECT_TRUE(result.exited_with(c.status)) << result;
    EXPECT_TRUE(has(result, c.line)) << result;
    if (c.status == 0) {
        ASSERT_FALSE(host.calls_of("vtb-install").empty());
        const std::vector<std::string> argv = host.calls_of("vtb-install").back().argv;
        for (const auto& arg : c.args)
            EXPECT_NE(std::find(argv.begin(), argv.end(), arg == "--activate" ? "-a" : arg), argv.end())
                << arg;
    } else {
        EXPECT_TRUE(host.calls_of("vtb-install").size() <= 1u) << result;  // the flag probe at most
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, InstallModes,
    ::testing::Values(
        ModeCase{"Default", {}, false, 0, "[!] Upgrade Successful - Matching Pending Activation: 1\n"},
        ModeCase{"Runtime", {"--runtime"}, true, 0, "[V] Upgrade Successful: 1\n"},
        ModeCase{
            "DeferredActivated", {"--deferred", "--activate", "1"}, true, 0, "[V] Upgrade Successful: 1\n"},
        ModeCase{"RuntimeWithoutQemu", {"--runtime"}, false, 1, "qemu-aarch64-static"}),
    [](const auto& info) { return std::string(info.param.name); });

// Cards that never show their ready line: the program keeps waiting until its deadline, so the test moves
// the program's clock (libfaketime re-reads its time from a file) past the card's wait once every install
// tool has ended. What the cards did by then decides the status.
struct NeverReadyCase {
    const char* name;
    std::array<bool, 2> ready;
    std::array<bool, 2> faulty;
    bool with_versions;
    int status;
    std::vector<std::string> lines;
    bool with_dropped_cards = false;  // add_cards_the_gate_drops
};

class InstallNeverReady : public InstallMode, public ::testing::WithParamInterface<NeverReadyCase> {};

TEST_P(InstallNeverReady, ACardThatNeverComesUpFailsTheRun) {
    const NeverReadyCase& c = GetParam();
    ASSERT_FALSE(SteppedClock::library().empty()) << "libfaketime is missing: run scripts/setup.sh";
    for (int i = 0; i < 2; ++i) {
        CardSpec card = installable_vt3(0x03 + i, i);
        if (!c.ready[i]) card.install.ready_after.reset();
        if (c.faulty[i]) card.install.fault_line = kFaultLine;
        host.add_card(card);
    }
    if (c.with_dropped_cards) add_cards_the_gate_drops(host);
    make(c.with_versions);
    const SteppedClock clock(host);
    const std::string tools =
        "pgrep -fc " + shell_quoted("sbin/vtb-instal[l] .*" + host.dir().filename().string());

    const RunResult result =
        host.run_shell(SteppedClock::restart_pause_driver() + program_line() + " & program=$!\n" +
                           "for i in $(seq 600); do [ -e \"$KORA_SIM_RUN/installed/tbus1\" ] && [ \"$(" +
                           tools + ")\" = 0 ] && break; sleep 0.1; done\nkill $clock_driver\n" +
                           SteppedClock::set_to("+6000") + "\nwait $program\n",
                       RunOptions{std::chrono::seconds(300), ""});

    EXPECT_TRUE(result.exited_with(c.status)) << result;
    expect_in_order(result.out, c.lines);
    EXPECT_FALSE(fs::exists(host.lock_file()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallNeverReady,
    ::testing::Values(
        NeverReadyCase{
            "OneOfTwoFaulty",
            {true, false},
            {false, true},
            true,
            102,
            {"Installation is over, 1/2 devices finished.\nDevice 0000:04:00.0 did not finish successfully: ",
             "[X]  - Installation Failed: 1",
             "      1. 0000:04:00.0 (PSID: VTR0003000001) - Installation error",
             "3 PORT SWITCH NOT RESPONDING"}},
        NeverReadyCase{"WithoutVersions",
                       {true, false},
                       {false, false},
                       false,
                       1,
                       {"Installation completed successfully on device(s): 0000:03:00.0\n",
                        "ERROR: Installation did not complete on device(s): 0000:04:00.0\n"}},
        NeverReadyCase{"NoneAllFaulty",
                       {false, false},
                       {true, true},
                       true,
                       101,
                       {"ERROR: No devices are ready after install in time", "3 PORT SWITCH NOT RESPONDING",
                        "ERROR: Process is terminating with exit code 101!",
                        "INFO: Running pdtdump on devices, this may take few minutes"}},
        NeverReadyCase{
            "NoneBesideCardsTheGateDropped",
            {false, false},
            {false, false},
            true,
            1,
            {"ERROR: No devices are ready after install in time\n",
             "ERROR: Device 0000:06:00.0 was not installed: No PSID information\n",
             "ERROR: Device 0000:05:00.0 was not installed: Failed to reset IR (image reactivation)\n",
             "ERROR: Process is terminating with exit code 1!"},
            true}),
    [](const auto& info) { return std::string(info.param.name); });

class InstallInterrupted : public InstallMode, public ::testing::WithParamInterface<int> {};

// Ctrl-C, SIGTERM or a hang-up while the tools run: the program stops its tools and waits for them, records
// the cards' state in the run log and leaves no lock file.
TEST_P(InstallInterrupted, StopsEveryToolBeforeTheRunEnds) {
    for (int i = 0; i < 2; ++i) {
        CardSpec card = installable_vt3(0x03 + i, i);
        card.install.ready_after.reset();
        card.install.hangs = true;
        host.add_card(card);
    }
    make();
    const std::string tools =
        "pgrep -fc " + shell_quoted("sbin/vtb-instal[l] .*" + host.dir().filename().string());
    const std::string signal_name = GetParam() == SIGINT ? "INT" : GetParam() == SIGTERM ? "TERM" : "HUP";

    // The signal comes once both tools have pushed their bundle (each leaves its marker afterwards), so
    // their logs hold the push whatever the load on this machine.
    const std::string pushed = "ls \"$KORA_SIM_RUN/installed\" 2>/dev/null | wc -l";
    const SteppedClock clock(host);
    const RunResult result =
        host.run_shell(SteppedClock::restart_pause_driver() + program_line() + " & program=$!\n" +
                           "for i in $(seq 600); do [ \"$(" + tools + ")\" = 2 ] && [ \"$(" + pushed +
                           ")\" = 2 ] && break; sleep 0.1; done\n"
                           "echo tools-before=$(" +
                           tools + ")\n" + "kill -" + signal_name + " $program\n" +
                           "wait $program; echo program-status=$?\n"
                           "echo tools-after=$(" +
                           tools + ")\nkill $clock_driver\n",
                       RunOptions{std::chrono::seconds(300), ""});

    EXPECT_TRUE(has(result, "tools-before=2\n")) << result;
    EXPECT_TRUE(has(result, "program-status=130\n")) << result;
    EXPECT_TRUE(has(result, "tools-after=0\n")) << result;
    EXPECT_FALSE(fs::exists(host.lock_file()));
    ASSERT_EQ(host.log_dirs().size(), 1u);
    const std::string run_log = testing::read_file(host.log_dirs()[0] / "VT_Upgrade.log");
    EXPECT_NE(run_log.find("ERROR: Installation was interrupted"), std::string::npos) << run_log;
    for (const auto& card : host.cards().cards()) {
        EXPECT_NE(run_log.find("Device " + card.address + " did not finish"), std::string::npos) << run_log;
        const auto logs = files_named(host.log_dirs()[0], card_prefix(card.address) + "_vtb_install_output_");
        ASSERT_EQ(logs.size(), 1u) << card.address;
        EXPECT_NE(testing::read_file(logs[0]).find("Pushing "), std::string::npos) << card.address;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, InstallInterrupted, ::testing::Values(SIGINT, SIGTERM, SIGHUP), [](const auto& info) {
        return std::string(info.param == SIGINT ? "CtrlC" : info.param == SIGTERM ? "Sigterm" : "Hangup");
    });

// An interrupt once some cards are ready: the report tells them as ready and the others as not finished,
// in the run log as on the console, down to the closing "Interrupted.".
struct ReadyAtInterruptCase {
    const char* name;
    const char* signal;
    std::array<bool, 2> ready;  // a card that is not ready hangs in its install tool
    // The configuration dumps outlast the tools, so the signal finds the pipeline waiting for its threads
    // after every card has finished: until the dump ends a minute later.
    bool dump_outlasts_tools;
    const char* seen_before_signal;
};

class InstallInterruptedAfterReady : public InstallMode,
                                     public ::testing::WithParamInterface<ReadyAtInterruptCase> {};

TEST_P(InstallInterruptedAfterReady, ReportsTheCardsThatWereReadyAsReady) {
    const ReadyAtInterruptCase& c = GetParam();
    for (int i = 0; i < 2; ++i) {
        CardSpec card = installable_vt3(0x03 + i, i);
        if (!c.ready[i]) {
            card.install.ready_after.reset();
            card.install.hangs = true;
        }
        if (c.dump_outlasts_tools) card.rules.push_back(CardRule::waits("cvxconfig", "^-d \\S+ q$", 60));
        host.add_card(card);
    }
    make();
    const auto& cards = host.cards().cards();
    const std::string tools =
        "pgrep -fc " + shell_quoted("sbin/vtb-instal[l] .*" + host.dir().filename().string());
    const std::string running = std::to_string(!c.ready[0] + !c.ready[1]);

    const SteppedClock clock(host);
    const RunResult result = host.run_shell(
        SteppedClock::restart_pause_driver() + program_line() + " >/tmp/run.out & program=$!\n" +
            "for i in $(seq 600); do grep -qs " + shell_quoted(c.seen_before_signal) +
            " /tmp/run.out && [ \"$(" + tools + ")\" = " + running + " ] && break; sleep 0.1; done\n" +
            "kill -" + c.signal + " $program\nwait $program; echo program-status=$?\nkill $clock_driver\n",
        RunOptions{std::chrono::seconds(300), ""});

    EXPECT_EQ(result.out, "program-status=130\n") << result;
    ASSERT_EQ(host.log_dirs().size(), 1u);
    const std::string run_log = testing::read_file(host.log_dirs()[0] / "VT_Upgrade.log");
    EXPECT_TRUE(run_log.ends_with("\nInterrupted.\n")) << run_log;
    std::vector<std::string> report{"\nERROR: Installation was interrupted"};
    for (int i = 0; i < 2; ++i)
        report.push_back("\nDevice " + cards[i].address +
                         (c.ready[i] ? " was ready\n" : " did not finish\n"));
    report.push_back("\nInterrupted.\n");
    expect_in_order(run_log, report);
    EXPECT_FALSE(fs::exists(host.lock_file()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallInterruptedAfterReady,
    ::testing::Values(
        ReadyAtInterruptCase{
            "CtrlCWhileTheOtherCardRuns", "INT", {true, false}, false, " done: Device 0000:03:00.0 is ready"},
        ReadyAtInterruptCase{"SigtermOnceBothToolsEnded", "TERM", {true, true}, true, "2/2 done: Device "}),
    [](const auto& info) { return std::string(info.param.name); });

// Ctrl-C where no install tool is running: while a card the gate drops later is reactivated, while the
// pipeline asks the tool for its help text, and in the pause after a tool printed the ready line and ended
// with 0 (its card's channel stalled, so only the tool told). Each ends in the one report of an interrupted
// install: every card as the run knew it by then, and the cards the gate had dropped. These steps last
// seconds on the program's clock (a command's bound of ten or more, the pause's three), which keeps the
// real rate: only the minute after the service restart is passed at once.
struct InterruptStepCase {
    const char* name;
    bool reactivation_ends;      // else the interrupt comes while it runs
    bool ready_line_then_stall;  // the tool prints the ready line and ends with 0; the channel stalls first
    const char* reached;         // bash condition: the program is at the step
    std::vector<std::string> report;  // after the report's first line
    std::size_t tool_calls;           // of vtb-install, the help probe's included
    int tool_status = 0;              // the install tool's exit status, 124 for one that timed out
};

const std::string kNoPsidLine = "ERROR: Device 0000:06:00.0 was not installed: No PSID information";
const std::string kReactivationLine =
    "ERROR: Device 0000:05:00.0 was not installed: Failed to reset IR (image reactivation)";

class InstallInterruptedBetweenTools : public InstallMode,
                                       public ::testing::WithParamInterface<InterruptStepCase> {};

TEST_P(InstallInterruptedBetweenTools, EndsInTheReportOfTheCardsAndOfThoseTheGateDropped) {
    const InterruptStepCase& c = GetParam();
    ASSERT_FALSE(SteppedClock::library().empty()) << "libfaketime is missing: run scripts/setup.sh";
    CardSpec card = installable_vt3(0x03, 0);
    card.install.prints_ready_line = c.ready_line_then_stall;
    card.install.stalls_channel = c.ready_line_then_stall;
    card.install.exit_status = c.tool_status;
    if (c.tool_status != 0) card.install.ready_after.reset();
    host.add_card(card);
    add_cards_the_gate_drops(host);
    host.fake_tool("ignis")
        .on_regex(" ir$")
        .waits_for_file("/tmp/reactivation-may-end", 60)
        .prints_stderr("-E- image reactivation failed\n")
        .exits(1);
    host.fake_tool_at("/usr/sbin/vtb-install")
        .on({"--help"})
        .waits_for_file(c.ready_line_then_stall ? "/tmp/reactivation-may-end" : "/tmp/never", 60)
        .prints("-k keep the card's install log\n");
    make();
    const SteppedClock clock(host);
    const std::string reactivating = R"(grep -qs '"argv": \[[^]]*"ir"\]' "$KORA_SIM_HOST/calls.jsonl")";

    const RunResult result = host.run_shell(
        host_process_functions() + SteppedClock::restart_pause_driver() + program_line() + " & program=$!\n" +
            "for i in $(seq 600); do " + reactivating + " && break; sleep 0.1; done\n" +
            (c.reactivation_ends ? "touch /tmp/reactivation-may-end\n" : "") + "for i in $(seq 600); do " +
            c.reached + " && break; sleep 0.1; done\n" +
            "kill -INT $program\nwait $program; echo program-status=$?\n" +
            "echo tools-left=$(host_pids_left 'sbin/vtb-instal[l]')$(host_pids_left 'bin/ignis .*i[r]')\n"
            "kill $clock_driver\n",
        RunOptions{std::chrono::seconds(300), ""});

    EXPECT_TRUE(has(result, "program-status=130\ntools-left=\n")) << result;
    std::vector<std::string> report{
        "ERROR: Installation was interrupted; the install tools that were started have ended."};
    report.insert(report.end(), c.report.begin(), c.report.end());
    expect_lines_in_order(result, report);
    ASSERT_EQ(host.log_dirs().size(), 1u);
    const std::string run_log = testing::read_file(host.log_dirs()[0] / "VT_Upgrade.log");
    std::vector<std::string> logged;
    for (const auto& line : report) logged.push_back("\n" + line + "\n");
    expect_in_order(run_log, logged);
    EXPECT_TRUE(run_log.ends_with("\nInterrupted.\n")) << run_log;
    EXPECT_EQ(host.calls_of("vtb-install").size(), c.tool_calls);
    EXPECT_FALSE(fs::exists(host.lock_file()));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, InstallInterruptedBetweenTools,
    ::testing::Values(
        InterruptStepCase{
            "WhileACardIsReactivated",
            false,
            false,
            "true",
            {"Device 0000:03:00.0 did not finish", "Device 0000:05:00.0 did not finish", kNoPsidLine},
            0},
        InterruptStepCase{"WhileTheHelpProbeRuns",
                          true,
                          false,
                          R"(grep -qs '"argv": \["--help"\]' "$KORA_SIM_HOST/calls.jsonl")",
                          {"Device 0000:03:00.0 did not finish", kNoPsidLine, kReactivationLine},
                          1},
        InterruptStepCase{"InThePauseAfterTheReadyLine",
                          true,
                          true,
                          "ls /var/log/kora_installer_logs/*/VT_0000_03_00.0_logs/"
                          "VT_0000_03_00.0_vtb_install_output_* >/dev/null 2>&1",
                          {"Device 0000:03:00.0 was ready", kNoPsidLine, kReactivationLine},
                          2},
        InterruptStepCase{"InThePauseAfterAToolTimedOut",
                          true,
                          false,
                          "ls /var/log/kora_installer_logs/*/VT_0000_03_00.0_logs/"
                          "VT_0000_03_00.0_vtb_install_output_* >/dev/null 2>&1",
                          {"Device 0000:03:00.0 did not finish: VTB installation command timed out",
                           kNoPsidLine, kReactivationLine},
                          2,
                          124}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kora_installer::e2e
