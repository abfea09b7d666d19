// A run as the administrator sees it: the lock, the run log directory, the banner, and how every way of
// ending a run leaves the host.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "host_processes.hpp"
#include "run_checks.hpp"
#include "simulated_host_test.hpp"
#include "support/eventually.hpp"
#include "support/file_text.hpp"

namespace kora_installer::e2e {
namespace {

const std::string kLockLine =
    "ERROR: Unable to acquire lock '/tmp/upgrade_vt.lock' Another instance is running.\n";
const std::string kConsoleBanner =
    "\n╒══════════════╤═══════╕\n"
    "│ Tool version │ 2.0.3 │\n"
    "╘══════════════╧═══════╛\n";

using testing::read_file;

// The banner asks the boot-channel software for its version first; tests that need a run to stay
// inside its lock make that query block instead of answering it. The host has no card, so a query run
// ends right after discovery, through the common exit path.
const std::string kNoCardEnding =
    "\nGathering firmware versions from available devices...\n\n"
    "INFO: Searching for serial sessions attached to tbus devices\n"
    "\nSummary:\nERROR: Could not find any VT devices on the host via the lspci command.\n"
    "VT Devices Version Query Result: FAILED\n\n"
    "ERROR: Process is terminating with exit code 1!\n";

class RunLifecycle : public SimulatedHostTest {
  protected:
    void SetUp() override {
        SimulatedHostTest::SetUp();
        host.fake_tool("pdt").on({"version"}).prints("pdt tools 4.26.1-3 (build 7)\n");
        host.fake_tool("pdt").on({"start"});
        host.fake_tool("pdt").on({"status", "-v"});
        host.fake_tool("lspci").on_any().prints("");
    }
    void answer_tbus_version() {
        host.fake_tool("tbus").on({"--version"}).prints("tbus-tools version 3.1.4\n");
    }
};

TEST_F(RunLifecycle, AcceptedRunLocksLogsShowsTheBannerAndReleasesTheLock) {
    answer_tbus_version();
    const RunResult result = host.run({"--show-running-fw"});

    ASSERT_TRUE(result.exited_with(1)) << result;
    ASSERT_EQ(host.log_dirs().size(), 1u);
    const std::filesystem::path run_dir = host.log_dirs().front();
    const std::string inside_dir = "/var/log/kora_installer_logs/" + run_dir.filename().string();
    EXPECT_EQ(result.out,
              kConsoleBanner + "\nLogs will be saved to " + inside_dir + " directory\n\n" + kNoCardEnding);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(run_dir / "VT_Upgrade.log"), result.out)
        << "the run log holds everything the console showed";
    EXPECT_FALSE(std::filesystem::exists(host.lock_file()));

    const auto services = files_named(run_dir, "system_services_");
    ASSERT_EQ(services.size(), 1u);
    const std::string log = read_file(services.front());
    EXPECT_TRUE(log.starts_with("Command: print_services\n\nSystem Services Information:\n╒")) << log;
    EXPECT_NE(log.find("│ tbus           │ 3.1.4     │"), std::string::npos) << log;
    EXPECT_NE(log.find("│ kvl            │ 4.26.1-3  │"), std::string::npos) << log;
}

TEST_F(RunLifecycle, SecondRunWhileOneHoldsTheLockGetsTheLockLine) {
    host.fake_tool("tbus").on({"--version"}).waits_for_file("/tmp/release").prints("tbus 1.0\n");
    const RunResult result = host.run_shell(
        "\"$KORA_BINARY\" --show-running-fw >/tmp/first.out 2>&1 & first=$!\n"
        "for i in $(seq 600); do [ -s /tmp/upgrade_vt.lock ] && break; sleep 0.05; done\n"
        "holder=$(cat /tmp/upgrade_vt.lock)\n"
        "\"$KORA_BINARY\" --show-running-fw; echo \"second=$?\"\n"
        "[ \"$(cat /tmp/upgrade_vt.lock)\" = \"$holder\" ] && echo holder-kept\n"
        "touch /tmp/release; wait $first; echo \"first=$?\"\n");

    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_EQ(result.out, kLockLine + "second=1\nholder-kept\nfirst=1\n");
    EXPECT_EQ(host.log_dirs().size(), 1u) << "the refused run makes no log directory";
    EXPECT_FALSE(std::filesystem::exists(host.lock_file()));
}

// Ctrl-C, SIGTERM and a hang-up (terminal closed, ssh dropped) end a run alike: its tool is stopped,
// the lock is given up, and the run says so with status 130.
TEST_F(RunLifecycle, InterruptedRunStopsItsToolAndReleasesTheLock) {
    host.fake_tool("tbus").on({"--version"}).waits_for_file("/tmp/never", 60);
    const RunResult result = host.run_shell(
        host_process_functions() +
        "runs=0\n"
        "for signal in INT TERM HUP; do\n"
        "  runs=$((runs + 1))\n"
        "  \"$KORA_BINARY\" --show-running-fw >/tmp/run.out 2>/tmp/run.err & run=$!\n"
        "  for i in $(seq 600); do\n"
        "    [ \"$(grep -cs '\"tbus\"' \"$KORA_SIM_HOST/calls.jsonl\")\" -ge $runs ] && break; sleep 0.05\n"
        "  done\n"
        "  kill -$signal $run; wait $run; echo \"$signal status=$? $(tr '\\n' ' ' </tmp/run.err)\"\n"
        "  [ -n \"$(host_pids_left '[b]in/tbus --version')\" ] && echo tool-still-running\n"
        "  [ -e /tmp/upgrade_vt.lock ] && echo lock-left\n"
        "done\n"
        "true\n");

    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_EQ(
        result.out,
        "INT status=130  Interrupted. \nTERM status=130  Interrupted. \nHUP status=130  Interrupted. \n");
    // Runs started within the same second share their log directory.
    ASSERT_FALSE(host.log_dirs().empty());
    for (const auto& dir : host.log_dirs())
        EXPECT_TRUE(read_file(dir / "VT_Upgrade.log").starts_with(kConsoleBanner)) << dir;
}

// Started under nohup, a run is meant to outlive its terminal: the hang-up is ignored as asked.
TEST_F(RunLifecycle, HangUpIsIgnoredByARunStartedUnderNohup) {
    host.fake_tool("tbus").on({"--version"}).waits_for_file("/tmp/release").prints("tbus 1.0\n");
    const RunResult result = host.run_shell(
        "(trap '' HUP; exec \"$KORA_BINARY\" --show-running-fw) >/tmp/run.out 2>&1 & run=$!\n"
        "for i in $(seq 600); do grep -qs '\"tbus\"' \"$KORA_SIM_HOST/calls.jsonl\" && break; sleep 0.05; "
        "done\n"
        "kill -HUP $run; sleep 0.3; touch /tmp/release; wait $run; echo \"status=$?\"\n"
        "tail -n 1 /tmp/run.out\n");

    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_EQ(result.out, "status=1\nERROR: Process is terminating with exit code 1!\n");
}

// Some supervisors and shells start programs with SIGCHLD ignored; the kernel then reaps the children
// itself, and without a reset at start-up every tool run would come back as failed.
TEST_F(RunLifecycle, StartWithSigchldIgnoredStillCollectsTheToolsResults) {
    answer_tbus_version();
    const RunResult result = host.run_shell(
        "python3 -c 'import os, signal, sys; signal.signal(signal.SIGCHLD, signal.SIG_IGN); "
        "os.execv(sys.argv[1], sys.argv[1:])' \"$KORA_BINARY\" --show-running-fw\n");

    ASSERT_TRUE(result.exited_with(1)) << result;
    EXPECT_TRUE(result.out.ends_with(kNoCardEnding)) << result;
    ASSERT_EQ(host.log_dirs().size(), 1u);
    const auto services = files_named(host.log_dirs().front(), "system_services_");
    ASSERT_EQ(services.size(), 1u);
    const std::string log = read_file(services.front());
    EXPECT_NE(log.find("│ tbus           │ 3.1.4     │"), std::string::npos) << log;
}

// A tool runs in a process group of its own; reading the run's terminal would stop it (SIGTTIN) until
// its time-out. It reads /dev/null instead.
TEST_F(RunLifecycle, ToolThatReadsItsInputGetsNothingFromTheTerminal) {
    host.write_file("/usr/sbin/tbus",
                    "#!/bin/sh\nhead -c 100 >/tmp/tool_input\necho 'tbus-tools version 3.1.4'\n", true);
    const RunResult result = host.run_shell(
        "script -qec \"$KORA_BINARY --show-running-fw\" /dev/null >/tmp/run.out; "
        "echo \"status=$?\"; wc -c </tmp/tool_input\n",
        {.timeout = std::chrono::seconds(20), .input = ""});

    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_EQ(result.out, "status=1\n0\n");
}

// The lock file lies in /tmp, where any local user may have put something in its place first.
TEST_F(RunLifecycle, FifoOrHardLinkAtTheLockPathIsRefusedWithoutWaitingOrWriting) {
    answer_tbus_version();
    host.write_file("/tmp/victim", "keep me\n");
    const RunResult result = host.run_shell(
        "mkfifo /tmp/upgrade_vt.lock\n"
        "\"$KORA_BINARY\" --show-running-fw; echo \"status=$?\"\n"
        "rm /tmp/upgrade_vt.lock; ln /tmp/victim /tmp/upgrade_vt.lock\n"
        "\"$KORA_BINARY\" --show-running-fw; echo \"status=$?\"\n",
        {.timeout = std::chrono::seconds(20), .input = ""});

    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_EQ(result.out,
              "ERROR: Refusing the lock file '/tmp/upgrade_vt.lock': it is a FIFO, not a regular file. "
              "Remove it and run again.\nstatus=1\n"
              "ERROR: Refusing the lock file '/tmp/upgrade_vt.lock': it has 2 hard links. "
              "Remove it and run again.\nstatus=1\n");
    EXPECT_EQ(host.read_file("/tmp/victim"), "keep me\n");
    EXPECT_TRUE(host.log_dirs().empty()) << "a refused run makes no log directory";
}

// A run as an ordinary user (a mistyped sudo) creates the lock file as that user; it takes its own file
// and removes it at its end, so the root run after it takes the lock. The file such a run leaves when it
// is killed is taken over by the next root run, which removes it at its end; while a process of that user
// still holds it locked, the root run is refused as beside any other run.
TEST_F(RunLifecycle, RunAsAnotherUserNeverStopsTheRootRunAfterIt) {
    answer_tbus_version();
    const std::string as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    const RunResult result = host.run_shell(
        as_user + "\"$KORA_BINARY\" --show-running-fw >/tmp/user.out 2>&1; user=$?; echo \"user=$user\"\n" +
        "[ $user = 1 ] || cat /tmp/user.out\n"
        "grep -c 'Refusing the lock file' /tmp/user.out\n"
        "[ -e /tmp/upgrade_vt.lock ] && echo lock-left\n"
        "\"$KORA_BINARY\" --show-running-fw >/tmp/root.out; echo \"root=$?\"\n"
        "tail -n 1 /tmp/root.out\n" +
        as_user + "sh -c 'echo $$ >/tmp/upgrade_vt.lock; kill -KILL $$'\n" +
        "stat -c 'left by uid %u' /tmp/upgrade_vt.lock\n"
        "\"$KORA_BINARY\" --show-running-fw >/tmp/root.out; echo \"after-kill=$?\"\n"
        "tail -n 1 /tmp/root.out\n"
        "[ -e /tmp/upgrade_vt.lock ] && echo lock-left\n" +
        as_user +
        "sh -c 'exec 9>>/tmp/upgrade_vt.lock; flock 9; touch /tmp/held; exec sleep 60' & holder=$!\n" +
        "for i in $(seq 600); do [ -e /tmp/held ] && break; sleep 0.05; done\n"
        "\"$KORA_BINARY\" --show-running-fw; echo \"held=$?\"\n"
        "stat -c 'kept for uid %u' /tmp/upgrade_vt.lock\n"
        "kill $holder; wait $holder; true\n");

    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_EQ(result.out,
              "user=1\n0\nroot=1\nERROR: Process is terminating with exit code 1!\n"
              "left by uid 65534\nafter-kill=1\nERROR: Process is terminating with exit code 1!\n" +
                  kLockLine + "held=1\nkept for uid 65534\n");
}

// The console clean-up ends the console programs that hold a boot channel of the host open. A console
// program of another host on the same machine holds that host's /dev/tbus0/console, and the path reads the
// same from here; it is none of this run's business, and it never sees it.
TEST_F(RunLifecycle, TheConsoleCleanUpEndsTheHostsOwnConsoleAndNotOneOfAnotherHost) {
    answer_tbus_version();
    host.add_tbus_channel(0, "");
    SimulatedHost other;
    other.add_tbus_channel(0, "");
    const std::string start_console =
        "cp /bin/sleep /tmp/minicom; /tmp/minicom 300 3</dev/tbus0/console & console=$!\n";
    auto beside = std::async(std::launch::async, [&] {
        return other.run_shell(start_console +
                                   "touch /tmp/holding\n"
                                   "for i in $(seq 2400); do [ -e /tmp/checked ] && break; sleep 0.05; done\n"
                                   "kill -0 $console && echo console-alive\n",
                               {.timeout = std::chrono::seconds(180), .input = ""});
    });
    const bool holding = testing::eventually(
        [&] { return std::filesystem::exists(other.path_of("/tmp/holding")); }, std::chrono::seconds(60));
    const RunResult result = host.run_shell(
        start_console + "\"$KORA_BINARY\" --show-running-fw >/tmp/run.out\nwait $console; echo console=$?\n");
    other.write_file("/tmp/checked", "");
    const RunResult beside_result = beside.get();

    ASSERT_TRUE(holding) << "the other host's console did not start";
    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_EQ(result.out, "console=143\n") << "ended by SIGTERM";
    const std::string run_out = host.read_file("/tmp/run.out").value_or("");
    const std::string found = "WARN: Found minicom attached to /dev/tbus0/console, terminating\n";
    const auto first = run_out.find(found);
    EXPECT_NE(first, std::string::npos) << run_out;
    EXPECT_EQ(run_out.find(found, first + 1), std::string::npos) << run_out;
    EXPECT_EQ(beside_result.out, "console-alive\n") << beside_result;
}

TEST_F(RunLifecycle, FailedLogSetupIsReportedAndTheRunGoesOn) {
    answer_tbus_version();
    host.write_file("/var/log/kora_installer_logs", "a file where the base directory should be");
    const RunResult result = host.run({"--show-running-fw"});

    ASSERT_TRUE(result.exited_with(1)) << result;
    EXPECT_TRUE(
        result.out.starts_with("Failed to setup logging: [Errno 20] Not a directory: "
                               "'/var/log/kora_installer_logs/kora_installer_"))
        << result;
    EXPECT_NE(result.out.find(kConsoleBanner), std::string::npos) << result;
    EXPECT_NE(result.out.find("\nLogs will be saved to /var/log/kora_installer_logs/kora_installer_"),
              std::string::npos)
        << result;
    EXPECT_TRUE(result.out.ends_with("ERROR: Process is terminating with exit code 1!\n")) << result;
    EXPECT_FALSE(std::filesystem::exists(host.lock_file()));
}

TEST_F(RunLifecycle, OptionErrorsEndBeforeTheLockAndTheLog) {
    answer_tbus_version();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err_tail;
    };
    const Case cases[] = {
        {{"--version"}, 0, "kora-installer 2.0.3\n", ""},
        {{"--vers"}, 0, "kora-installer 2.0.3\n", ""},
        {{"--bogus"}, 2, "", "kora-installer: error: unrecognized arguments: --bogus\n"},
        {{"--pld", "x"},
         2,
         "",
         "kora-installer: error: ambiguous option: --pld could match --pldm, --pldm-force\n"},
        {{"--runtime", "--deferred"},
         1,
         "Error: --runtime and --deferred cannot be used together.\nPlease use either --runtime or "
         "--deferred, not "
         "both.\n\nERROR: Process is terminating with exit code 1!\n",
         ""},
        {{"--show-kora-host-info", "-p", "VT_1"},
         1,
         "",
         "Error: --show-kora-host-info must be used standalone (only --export-yaml may accompany it).\n"},
    };
    for (const auto& c : cases) {
        const RunResult result = host.run(c.args);
        EXPECT_TRUE(result.exited_with(c.status)) << result;
        EXPECT_EQ(result.out, c.out) << result;
        EXPECT_TRUE(result.err.ends_with(c.err_tail)) << result;
    }
    EXPECT_TRUE(host.log_dirs().empty());
    EXPECT_FALSE(std::filesystem::exists(host.lock_file()));
}

TEST_F(RunLifecycle, BmcPasswordIsNotLeftInTheProcessList) {
    host.fake_tool("tbus").on({"--version"}).waits_for_file("/tmp/release");
    const RunResult result = host.run_shell(
        "\"$KORA_BINARY\" --dpu-bmc 192.0.2.7 --bmc-pass=s3cret-pw --show-running-fw >/tmp/run.out 2>&1 & "
        "run=$!\n"
        "for i in $(seq 600); do grep -qs '\"tbus\"' \"$KORA_SIM_HOST/calls.jsonl\" && break; sleep 0.05; "
        "done\n"
        "tr '\\0' ' ' </proc/$run/cmdline; echo\n"
        "touch /tmp/release; wait $run; echo \"status=$?\"\n");

    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_EQ(result.out.find("s3cret-pw"), std::string::npos) << result;
    EXPECT_NE(result.out.find("--dpu-bmc 192.0.2.7"), std::string::npos) << result;
    EXPECT_TRUE(result.out.ends_with("status=1\n")) << result;
}

}  // namespace
}  // namespace kora_installer::e2e
