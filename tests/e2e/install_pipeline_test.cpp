// The install road on simulated cards, through card_probe's install sub-command: the fake install tool
// pushes the bundle, each card writes its ready line (or a fault line, or nothing) on its boot channel
// after its delay, and the card tools then report the bundle's versions.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "card_host.hpp"
#include "host_processes.hpp"
#include "run_checks.hpp"
#include "shell_command.hpp"
#include "simulated_host_test.hpp"
#include "stepped_clock.hpp"
#include "support/file_text.hpp"

namespace kora_installer::e2e {
namespace {

namespace fs = std::filesystem;
using InstallPipelineTest = SimulatedHostTest;

const RunOptions kPatient{std::chrono::milliseconds(180000), ""};
// A bundle path with blanks and what would be options if it were split at them.
const std::string kBundle = "/tmp/bundles/kora image -k --runtime.vtb";
const std::vector<std::string> kTargets{"SHARED_ATF=4.11.0-50", "SHARED_UEFI=4.11.0-50",
                                        "VT3_NIC_FW=24.45.1020", "VT3_BMC_FW=25.10-1",
                                        "VT3_CEC_FW=00.02.0200"};
// The waits that a test can afford where no card comes up: a card is given up after four seconds of watch,
// and the run's deadline lies well beyond, so the watch's own budget gives it up however slow the machine.
const std::vector<std::string> kShortWaits{
    "--timing", "monitor_timeout=4",     "--timing", "deadline_margin=60",   "--timing", "tool_timeout=8",
    "--timing", "retry_watch_timeout=1", "--timing", "pause_before_rebind=0"};
// Where a card comes up: a loaded machine has a minute to show it ready. A test whose other cards must time
// out moves the program's clock past the watch once those that come up are done (`install_then_time_out`).
const std::vector<std::string> kPatientWaits{
    "--timing", "monitor_timeout=60",    "--timing", "deadline_margin=120",  "--timing", "tool_timeout=60",
    "--timing", "retry_watch_timeout=1", "--timing", "pause_before_rebind=0"};

// The bundle's versions, running or (with the card's earlier ones still running) pending activation.
std::map<std::string, SlotVersions> bundle_firmware(bool pending) {
    const auto slot = [&](const std::string& before, const std::string& version) {
        return pending ? SlotVersions{before, version} : SlotVersions{version, std::nullopt};
    };
    return {{"atf", slot("4.10.0-37", "4.11.0-50")},
            {"uefi", slot("4.10.0-37", "4.11.0-50")},
            {"nic", slot("24.41.1000", "24.45.1020")},
            {"bmc", slot("25.04-3", "25.10-1")},
            {"cec", slot("00.02.0100", "00.02.0200")}};
}

CardSpec installable(int bus, int index) {
    CardSpec card = card_of(CardType::VT3, bus, index);
    card.install.firmware_after = bundle_firmware(false);
    return card;
}

std::vector<std::string> install_args(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"install", kBundle};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), kTargets.begin(), kTargets.end());
    return args;
}

class InstallTest : public InstallPipelineTest {
  protected:
    void SetUp() override {
        InstallPipelineTest::SetUp();
        host.write_file(kBundle, "bundle bytes\n");
        host.fake_tool_at("/usr/sbin/vtb-install");
    }

    // The text of the one misc log of the card on tbus0 in a run's log folder; empty when there is not one.
    static std::string only_misc_log(const fs::path& log_dir) {
        const auto logs = files_named(log_dir, "VT_0000_03_00.0_cat_tbus_misc_cmd_");
        EXPECT_EQ(logs.size(), 1u) << log_dir;
        return logs.size() == 1 ? testing::read_file(logs[0]) : std::string();
    }

    // Runs the install sub-command with `waits` on a clock the test holds (stepped_clock.hpp): once `moment`
    // holds (a bash condition), the clock moves `leap` ahead, past a wait that must end however slow the
    // machine was until then.
    RunResult install_then_leap(const std::vector<std::string>& waits, const std::string& moment,
                                const std::string& leap) {
        const SteppedClock clock(host);
        const std::string command = SteppedClock::program_env("card_probe") + "\"$KORA_CARD_PROBE\"" +
                                    shell_arguments(install_args(waits));
        return host.run_shell(SteppedClock::leap_when(command, moment, leap), kPatient);
    }

    // The cards of `addresses` come up with a minute to spare; once each is done and no install tool runs
    // any more, the clock moves past the watch, and every other card still watched is given up then.
    RunResult install_then_time_out(const std::vector<std::string>& addresses) {
        std::string done = "[ -z \"$(pgrep -f 'sbin/vtb-instal[l]')\" ]";
        for (const auto& address : addresses)
            done += " && grep -qF " + shell_quoted("done: Device " + address + " is ready") + " " +
                    SteppedClock::kOutput;
        return install_then_leap(kPatientWaits, done, "+70");
    }

    std::vector<std::vector<std::string>> install_calls() {
        std::vector<std::vector<std::string>> calls;
        for (const auto& call : host.calls_of("vtb-install"))
            if (call.argv != std::vector<std::string>{"--help"}) calls.push_back(call.argv);
        return calls;
    }
};

TEST_F(InstallTest, OneCardIsInstalledWithTheBundleAsOneArgumentAndVerified) {
    const CardSpec card = host.add_card(installable(0x03, 0));

    const RunResult result = host.run_program(KORA_CARD_PROBE, install_args(), kPatient);

    ASSERT_TRUE(result.exited_with(0)) << result;
    const auto probe = *probe_result(result);
    EXPECT_EQ(probe["ready"], nlohmann::json::array({card.address})) << probe;
    EXPECT_EQ(probe["final_exit_code"], 0) << probe;
    EXPECT_EQ(install_calls(),
              (std::vector<std::vector<std::string>>{{"-v", "-b", kBundle, "-r", "tbus0", "-k"}}));
    EXPECT_NE(result.out.find("1/1 done: Device " + card.address + " is ready"), std::string::npos) << result;
    EXPECT_EQ(result.out.find("Installation is over"), std::string::npos) << result;
    ASSERT_EQ(host.log_dirs().size(), 1u);
    const auto install_logs = files_named(host.log_dirs()[0], "VT_0000_03_00.0_vtb_install_output_");
    ASSERT_EQ(install_logs.size(), 1u);
    const std::string install_log = testing::read_file(install_logs[0]);
    EXPECT_TRUE(
        install_log.starts_with("Command: /usr/sbin/vtb-install -v -b '" + kBundle + "' -r tbus0 -k\n\n"))
        << install_log;
    EXPECT_NE(install_log.find("   10%\n   40%\n"), std::string::npos) << install_log;
    EXPECT_NE(install_log.find("vtb-install: done"), std::string::npos) << install_log;
    EXPECT_TRUE(only_misc_log(host.log_dirs()[0]).ends_with("[SUCCESS: Expected status found]"));
}

TEST_F(InstallTest, EveryCardEndsReadyOrFailedWithItsReasonAndFaultsShapeTheStatus) {
    CardSpec never = installable(0x04, 1);
    never.install.ready_after.reset();
    CardSpec faulty = installable(0x05, 2);
    faulty.install.fault_line = "ERROR: Failed to bring UP oob_net0";
    CardSpec stale = installable(0x06, 3);  // an earlier boot's ready line is still in its buffer
    stale.misc_text =
        "DEV_NAME    pcie-0000:06:00.2\nUP_TIME     80(s)\n---------------------------------------\n"
        "             Log Messages\n---------------------------------------\nINFO: DPU is ready\n";
    stale.install.ready_after.reset();
    const CardSpec fine = host.add_card(installable(0x03, 0));
    for (const auto& spec : {never, faulty, stale}) host.add_card(spec);

    const RunResult result = install_then_time_out({fine.address, faulty.address});

    ASSERT_TRUE(result.exited_with(0)) << result;
    const auto probe = *probe_result(result);
    EXPECT_EQ(probe["ready"], nlohmann::json::array({fine.address, faulty.address})) << probe;
    EXPECT_EQ(probe["faulty"], nlohmann::json::array({faulty.address})) << probe;
    EXPECT_EQ(probe["exit_code"], 1);
    EXPECT_EQ(probe["final_exit_code"], 102);
    for (const auto& report : probe["reports"])
        if (report["report"] == "summary" || report["report"] == "export") {
            EXPECT_EQ(report["failed"], nlohmann::json::array({never.address, stale.address})) << report;
        }
    EXPECT_NE(result.out.find("\nInstallation is over, 2/4 devices finished."), std::string::npos) << result;
    EXPECT_NE(
        result.out.find("Device " + never.address +
                        " did not finish successfully: Device verification timed out - DPU did not become "
                        "ready"),
        std::string::npos)
        << result;
    EXPECT_NE(result.out.find("Device " + stale.address + " did not finish successfully"), std::string::npos);
}

TEST_F(InstallTest, RuntimeAndDeferredRunsWaitForTheirReadyLineAndWeighPendingVersions) {
    CardSpec spec = installable(0x03, 0);
    spec.install.firmware_after = bundle_firmware(true);
    host.add_card(spec);
    for (const std::string mode : {"--runtime", "--deferred"}) {
        SCOPED_TRACE(mode);
        const RunResult result =
            host.run_program(KORA_CARD_PROBE, install_args({mode, "--activate", "0"}), kPatient);

        ASSERT_TRUE(result.exited_with(0)) << result;
        const auto probe = *probe_result(result);
        EXPECT_EQ(probe["final_exit_code"], 0) << probe;
        EXPECT_EQ(install_calls().back(),
                  (std::vector<std::string>{"-v", "-b", kBundle, "-r", "tbus0", mode, "-k", "-a", "0"}));
        const auto misc_logs = files_named(host.log_dirs().back(), "VT_0000_03_00.0_cat_tbus_misc_cmd_");
        ASSERT_EQ(misc_logs.size(), 1u);
        EXPECT_NE(testing::read_file(misc_logs[0]).find("INFO: Runtime upgrade finished"), std::string::npos);
    }
}

TEST_F(InstallTest, AToolThatHangsIsStoppedAtItsTimeOutAndTheCardIsResetAndWatchedOnceMore) {
    CardSpec spec = installable(0x03, 0);
    spec.install.ready_after.reset();
    spec.install.hangs = true;
    host.add_card(spec);
    const std::vector<std::string> waits{
        "--timing", "monitor_timeout=2",     "--timing", "deadline_margin=30",   "--timing", "tool_timeout=3",
        "--timing", "retry_watch_timeout=1", "--timing", "pause_before_rebind=0"};

    const RunResult result = host.run_program(KORA_CARD_PROBE, install_args(waits), kPatient);

    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_EQ((*probe_result(result))["final_exit_code"], 1);
    const auto install_logs = files_named(host.log_dirs()[0], "VT_0000_03_00.0_vtb_install_output_");
    ASSERT_EQ(install_logs.size(), 1u);
    EXPECT_TRUE(testing::read_file(install_logs[0])
                    .ends_with("[TIMEOUT: vtb-install process killed after 3 seconds]"));
    EXPECT_NE(result.out.find("did not finish successfully: Device verification timed out"),
              std::string::npos);
    const auto commands = host.cards().tbus_commands("tbus0");
    EXPECT_NE(std::find(commands.begin(), commands.end(), "SW_RESET 1"), commands.end());
    EXPECT_EQ(files_named(host.log_dirs()[0], "VT_0000_03_00.0_cat_tbus_misc_cmd_").size(), 2u);
}

TEST_F(InstallTest, ACardStillRunningAtTheDeadlineIsGivenUpAndItsToolStillEnds) {
    CardSpec spec = installable(0x03, 0);
    spec.install.ready_after.reset();
    spec.install.hangs = true;
    host.add_card(spec);
    // The deadline (monitor budget + margin) passes two seconds in, before the monitor's own budget; once
    // the card is given up, the clock moves past the tool's time-out, which ends it.
    const std::vector<std::string> waits{"--timing", "monitor_timeout=30", "--timing", "deadline_margin=-28",
                                         "--timing", "tool_timeout=60"};
    const std::string given_up =
        "grep -rqs --include='VT_0000_03_00.0_cat_tbus_misc_cmd_*' 'EARLY TERMINATION: Global timeout' "
        "/var/log/kora_installer_logs";

    const RunResult result = install_then_leap(waits, given_up, "+70");

    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_EQ((*probe_result(result))["final_exit_code"], 1);
    EXPECT_NE(result.out.find("did not finish successfully: Operation timed out"), std::string::npos)
        << result;
    const auto misc_logs = files_named(host.log_dirs()[0], "VT_0000_03_00.0_cat_tbus_misc_cmd_");
    ASSERT_EQ(misc_logs.size(), 1u);
    EXPECT_TRUE(testing::read_file(misc_logs[0])
                    .ends_with("[EARLY TERMINATION: Global timeout or external stop signal]"));
    const auto commands = host.cards().tbus_commands("tbus0");
    EXPECT_EQ(std::find(commands.begin(), commands.end(), "SW_RESET 1"), commands.end())
        << "a card given up is left";
}

// A channel that stops answering once the tool has printed the ready line: every read of it is bounded,
// whether the node answers a non-blocking read with EAGAIN or blocks the read itself, so the run ends and
// the card counts as ready through the tool's output.
TEST_F(InstallTest, AChannelThatStallsAfterTheReadyLineEndsTheRunWithTheCardReady) {
    CardSpec spec = installable(0x03, 0);
    spec.install.prints_ready_line = true;
    spec.install.stalls_channel = true;
    const CardSpec card = host.add_card(spec);
    for (const bool blocking : {false, true}) {
        SCOPED_TRACE(blocking ? "a node that blocks" : "a node that answers EAGAIN");
        std::vector<std::string> extra{"--timing", "misc_read_limit=1", "--timing",
                                       "pause_after_ready_in_log=0"};
        if (blocking) extra.push_back("--blocking-misc-reads");
        const auto start = std::chrono::steady_clock::now();

        const RunResult result = host.run_program(KORA_CARD_PROBE, install_args(extra), kPatient);

        ASSERT_TRUE(result.exited_with(0)) << result;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
        const auto probe = *probe_result(result);
        EXPECT_EQ(probe["ready"], nlohmann::json::array({card.address})) << probe;
        EXPECT_EQ(probe["final_exit_code"], 0) << probe;
        const std::string misc_log = only_misc_log(host.log_dirs().back());
        EXPECT_NE(misc_log.find(std::string("[WARNING: Final misc read failed with rc=") +
                                (blocking ? "124" : "1")),
                  std::string::npos)
            << misc_log;
        EXPECT_NE(misc_log.find("[EARLY TERMINATION: Ready status confirmed in install log]"),
                  std::string::npos)
            << misc_log;
    }
}

// A channel that stops answering while its card is watched, and whose reads block: each read may take its
// whole limit, yet the monitor gives up within one limit after the global deadline, final read included.
TEST_F(InstallTest, TheMonitorOfAChannelThatStopsAnsweringEndsWithinOneReadLimitAfterTheDeadline) {
    CardSpec spec = installable(0x03, 0);
    spec.install.stalls_channel = true;
    host.add_card(spec);
    // The deadline passes two seconds in, long before the monitor's own budget.
    const std::vector<std::string> extra{
        "--timing",          "monitor_timeout=30",   "--timing", "deadline_margin=-28", "--timing",
        "misc_read_limit=8", "--blocking-misc-reads"};

    const RunResult result = host.run_program(KORA_CARD_PROBE, install_args(extra), kPatient);

    ASSERT_TRUE(result.exited_with(0)) << result;
    const auto probe = *probe_result(result);
    EXPECT_EQ(probe["ready"], nlohmann::json::array()) << probe;
    // The deadline, the supervisor's next look (one second) and one read limit, with half a limit for a
    // loaded machine: a second read's limit would pass it.
    EXPECT_LT(probe["pipeline_seconds"].get<double>(), 2 + 1 + 8 + 4) << probe;
    EXPECT_NE(result.out.find("did not finish successfully: Operation timed out"), std::string::npos)
        << result;
    const std::string misc_log = only_misc_log(host.log_dirs()[0]);
    EXPECT_NE(misc_log.find("[EARLY TERMINATION: Global timeout or external stop signal]"), std::string::npos)
        << misc_log;
}

// Every channel here refuses CLEAR_ON_READ, so the drain leaves the card's last boot, ready line and all, in
// its buffer; the push resets the card. One layout restarts the card's log at the reset, the other keeps
// the log and restarts only the uptime. In each, one card comes up and one never does: its tool ends with
// status 1, and the old ready line must not make it count as ready.
TEST_F(InstallTest, AfterTheResetOnlyAReadyLineWrittenSinceCountsWhetherTheLogRestartedOrWasKept) {
    const std::string divider =
        "---------------------------------------\n             Log Messages\n"
        "---------------------------------------\n";
    const auto card = [&](int bus, bool restarts_log, bool comes_up) {
        CardSpec spec = installable(bus, bus);
        const std::string header = "DEV_NAME    pcie-" + *spec.management_address() + "\nUP_TIME     ";
        spec.misc_text = header + "80(s)\n" + divider + "INFO: boot channel ready\nINFO: DPU is ready\n";
        if (restarts_log) {
            spec.install.restarted_log = header + "12(s)\n" + divider + "INFO: card reset\n";
        } else {
            spec.install.restarted_uptime = 12;
        }
        if (!comes_up) {
            spec.install.ready_after.reset();
            spec.install.exit_status = 1;
            spec.install.runs_after_ready = 1.0;  // the monitor reads the reset card's channel meanwhile
        }
        return host.add_card(spec);
    };
    const CardSpec restarted_never = card(0x03, true, false);
    const CardSpec restarted_up = card(0x04, true, true);
    const CardSpec kept_never = card(0x05, false, false);
    const CardSpec kept_up = card(0x06, false, true);

    const RunResult result = host.run_program(KORA_CARD_PROBE, install_args(kPatientWaits), kPatient);

    ASSERT_TRUE(result.exited_with(0)) << result;
    const auto probe = *probe_result(result);
    EXPECT_EQ(probe["ready"], nlohmann::json::array({restarted_up.address, kept_up.address})) << probe;
    EXPECT_NE(result.out.find("\nInstallation is over, 2/4 devices finished."), std::string::npos) << result;
    for (const auto& never : {restarted_never, kept_never})
        EXPECT_NE(result.out.find("Device " + never.address +
                                  " did not finish successfully: VTB installation failed with return code 1"),
                  std::string::npos)
            << never.address << "\n"
            << result;
}

// A runtime upgrade does not reset the card, and its channel keeps only its last four lines: the old ready
// line drops out as the new one comes in, so the card never shows more ready lines than it did before.
// It is seen ready all the same, and its tool, which would never end by itself, is stopped then.
TEST_F(InstallTest, ARuntimeUpgradeOnAFullRingIsSeenReadyAsTheOldReadyLineDropsOut) {
    CardSpec spec = installable(0x03, 0);
    spec.misc_text = "DEV_NAME    pcie-" + *spec.management_address() +
                     "\nUP_TIME     80(s)\n---------------------------------------\n"
                     "             Log Messages\n---------------------------------------\n"
                     "INFO: boot channel ready\nINFO: Runtime upgrade finished\nINFO: oob_net0 up\n"
                     "INFO: heartbeat\n";
    spec.misc_ring_lines = 4;
    spec.install.lines_after_push = {"INFO: runtime upgrade started"};
    spec.install.ready_after = 0.5;
    spec.install.hangs = true;
    const CardSpec card = host.add_card(spec);
    std::vector<std::string> extra = kPatientWaits;
    extra.push_back("--runtime");

    const RunResult result = host.run_program(KORA_CARD_PROBE, install_args(extra), kPatient);

    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_EQ((*probe_result(result))["ready"], nlohmann::json::array({card.address})) << result;
    ASSERT_EQ(host.log_dirs().size(), 1u);
    EXPECT_TRUE(only_misc_log(host.log_dirs()[0]).ends_with("[SUCCESS: Expected status found]"));
    const auto install_logs = files_named(host.log_dirs()[0], "VT_0000_03_00.0_vtb_install_output_");
    ASSERT_EQ(install_logs.size(), 1u);
    EXPECT_NE(testing::read_file(install_logs[0]).find("SUCCESS: Process terminated early"),
              std::string::npos);
}

// A tool that no signal ends (stuck in the kernel on a hung card): the runner leaves it within its bounds
// and names it, and the run ends. The tool is still there when it does, and ends with the host.
TEST_F(InstallTest, AToolThatNoSignalEndsIsLeftBehindNamedAndTheRunEnds) {
    CardSpec spec = installable(0x03, 0);
    spec.install.ready_after.reset();
    spec.install.hangs = true;
    host.add_card(spec);
    std::vector<std::string> extra = kShortWaits;
    extra.insert(extra.end(), {"--timing", "tool_timeout=1", "--timing", "stop_grace=0.5", "--timing",
                               "kill_wait=0.5", "--unkillable-tools"});

    const RunResult result = host.run_program(KORA_CARD_PROBE, install_args(extra), kPatient);

    const std::string marker = "WARNING: vtb-install on tbus0 did not end after SIGKILL; left running: ";
    const auto found = result.out.find(marker);
    ASSERT_NE(found, std::string::npos) << result;
    const std::string tool = std::to_string(std::stoi(result.out.substr(found + marker.size())));
    ASSERT_TRUE(result.exited_with(0)) << result;
    ASSERT_EQ(result.left_running.size(), 1u) << result;
    EXPECT_TRUE(result.left_running[0].starts_with(tool + " ")) << result;
    EXPECT_NE(result.left_running[0].find("vtb-install"), std::string::npos) << result;
    EXPECT_EQ((*probe_result(result))["final_exit_code"], 1);
    const auto install_logs = files_named(host.log_dirs()[0], "VT_0000_03_00.0_vtb_install_output_");
    ASSERT_EQ(install_logs.size(), 1u);
    EXPECT_TRUE(testing::read_file(install_logs[0])
                    .ends_with("[TIMEOUT: vtb-install process killed after 1 seconds]"));
}

TEST_F(InstallTest, ThirtyTwoCardsInstallAtOnce) {
    std::vector<std::string> addresses;
    for (int i = 0; i < 32; ++i) {
        CardSpec spec = installable(0x10 + i, i);
        spec.install.ready_after = 2.0;
        addresses.push_back(host.add_card(spec).address);
    }

    const auto start = std::chrono::steady_clock::now();
    const RunResult result = host.run_program(KORA_CARD_PROBE, install_args(), kPatient);

    ASSERT_TRUE(result.exited_with(0)) << result;
    const auto probe = *probe_result(result);
    EXPECT_EQ(probe["ready"], nlohmann::json(addresses));
    EXPECT_EQ(probe["final_exit_code"], 0) << probe;
    EXPECT_EQ(install_calls().size(), 32u);
    EXPECT_NE(result.out.find("32/32 done: Device"), std::string::npos) << result;
    // Discovery and read-back take their share; the install itself is the cards' own two seconds, once.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
}

TEST_F(InstallTest, AnInterruptStopsEveryToolAndWaitsForItBeforeTheRunEnds) {
    for (int i = 0; i < 3; ++i) {
        CardSpec spec = installable(0x03 + i, i);
        spec.install.ready_after.reset();
        spec.install.hangs = true;
        host.add_card(spec);
    }
    std::string args;
    for (const auto& arg : install_args()) args += " '" + arg + "'";
    // Other tests' install tools run on the same machine at the same time: only this host's count.
    const std::string count_tools =
        host_process_functions() + "tools() { host_pids 'sbin/vtb-instal[l]' | wc -l; }\n";
    const RunResult result =
        host.run_shell(count_tools + "\"$KORA_CARD_PROBE\"" + args +
                           " & probe=$!\n"
                           "for i in $(seq 300); do [ \"$(tools)\" = 3 ] && break; sleep 0.1; "
                           "done\n"
                           "echo tools-before=$(tools)\n"
                           "kill -TERM $probe; wait $probe; echo probe-status=$?\n"
                           "echo tools-after=$(tools)\n",
                       kPatient);

    EXPECT_NE(result.out.find("tools-before=3"), std::string::npos) << result;
    EXPECT_NE(result.out.find("probe-status=130"), std::string::npos) << result;
    EXPECT_NE(result.out.find("tools-after=0"), std::string::npos) << result;
    ASSERT_EQ(host.log_dirs().size(), 1u);
    const auto install_logs = files_named(host.log_dirs()[0], "VT_0000_03_00.0_vtb_install_output_");
    ASSERT_EQ(install_logs.size(), 1u);
    EXPECT_NE(testing::read_file(install_logs[0]).find("[INTERRUPTED: "), std::string::npos);
}

}  // namespace
}  // namespace kora_installer::e2e
