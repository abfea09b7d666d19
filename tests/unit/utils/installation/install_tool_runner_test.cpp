/*
 * Tests the life of one install tool process: composing its command, collecting its output, and
 * ending it early, on time-out or by channel. Bash scripts play the tool, and the runner returns
 * the output text with a status: the tool's own, 0 after an early stop, 124 after a time-out or 1
 * when it cannot start. While it waits, the runner watches the card's entry in the shared
 * InstallProgress, through which a monitor thread asks for the early stop. Timings and the signal
 * function are process-wide overrides, set and reset around each test.
 */
#include "kora_installer/utils/installation/install_tool_runner.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/installation/install_progress.hpp"
#include "kora_installer/utils/installation/install_timings.hpp"
#include "support/captured_stdout.hpp"
#include "support/eventually.hpp"
#include "support/process_state.hpp"
#include "support/temp_dir.hpp"

namespace kora_installer::utils::installation {
namespace {

using device::VTDevice;

TEST(InstallToolCommandTest, ArgumentsComeFromTheirPartsAndNeverFromSplittingALine) {
    struct Case {
        InstallToolOptions options;
        std::vector<std::string> argv;
    };
    // The first path contains blanks and text that looks like options, and must stay one argument.
    // An empty config_file counts as none, so no -c appears, while activate = 0 is a set value and
    // still gives "-a 0".
    const std::vector<Case> cases{
        {{.bundle_path = "/root/my image.vtb -k --runtime",
          .tbus_device = "tbus0",
          .config_file = std::nullopt},
         {"/usr/sbin/vtb-install", "-v", "-b", "/root/my image.vtb -k --runtime", "-r", "tbus0"}},
        {{.bundle_path = "/b.vtb",
          .tbus_device = "tbus3",
          .config_file = "",
          .keep_log = false,
          .activate = 0},
         {"/usr/sbin/vtb-install", "-v", "-b", "/b.vtb", "-r", "tbus3", "-a", "0"}},
        {{.bundle_path = "/b.vtb",
          .tbus_device = "tbus1",
          .config_file = "/tmp/tbus1-vt.cfg",
          .deferred = true,
          .runtime = true,
          .keep_log = true,
          .activate = 1},
         {"/usr/sbin/vtb-install", "-v", "-b", "/b.vtb", "-r", "tbus1", "-c", "/tmp/tbus1-vt.cfg",
          "--deferred", "--runtime", "-k", "-a", "1"}},
    };
    for (const auto& c : cases) EXPECT_EQ(compose_install_command(c.options).argv, c.argv);
    // The text form quotes the argument with blanks, while argv carries it without quotes.
    EXPECT_EQ(compose_install_command(cases[0].options).text(),
              "/usr/sbin/vtb-install -v -b '/root/my image.vtb -k --runtime' -r tbus0");
}

class RunnerTest : public ::testing::Test {
  protected:
    // Short limits keep the waiting tests quick. They must be in place before a test starts the
    // runner.
    RunnerTest() {
        InstallTimings fast;
        fast.ready_check_interval = 0.2;
        fast.stop_grace = 1.0;
        fast.final_output_limit = 2.0;
        fast.stopped_output_limit = 1.0;
        fast.kill_wait = 0.5;
        set_install_timings_for_tests(fast);
    }
    // Default-constructed timings and a null signal function clear the overrides for the tests
    // that follow.
    ~RunnerTest() override {
        set_install_timings_for_tests({});
        set_tool_group_signal_for_tests(nullptr);
    }

    // Gives 0 while the file is missing or still empty, so callers can poll until the value is
    // positive.
    pid_t pid_in(const std::string& pid_file) {
        std::ifstream in(dir.path() / pid_file);
        pid_t pid = 0;
        in >> pid;
        return pid;
    }

    // Writes to the same path on each call, so a test must not call it again while an earlier
    // script is starting. The stream closes at the end of its statement, before the file is run.
    InstallToolCommand script(const std::string& body) {
        const auto path = dir.path() / "vtb-install";
        std::ofstream(path) << "#!/bin/bash\n" << body;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return {{path.string(), "-r", "tbus0"}};
    }

    // The process of a pid file ends (within a bound: a killed process shows its old state for a moment);
    // a file that was never written names no process.
    bool ends(const std::string& pid_file) {
        const pid_t pid = pid_in(pid_file);
        return pid <= 0 || testing::stops_running(pid);
    }

    testing::TempDir dir;
    device::VTDevicePtr card = std::make_shared<VTDevice>("0000:03:00.0", "vt3");
    // Built from card, so it has to be declared after it.
    InstallProgress progress{{card}};
};

TEST_F(RunnerTest, KeepsEveryLineWithItsBlanksAndReplacesBytesThatAreNotText) {
    // "\r\n" counts as one line break and a lone "\r" as another, so "two\rthree" gives two lines.
    // The byte 0xff is not valid UTF-8 and becomes the replacement character EF BF BD. The pause
    // outlasts the 0.2 second check interval, so output that arrives later, and a last line
    // without a newline, must be kept too.
    const auto [output, status] =
        _run_interruptible_vtb_install(script("printf '  one \\r\\ntwo\\rthree\\n'; printf 'bad \\xff "
                                              "byte\\n'; sleep 0.3; printf 'last'; exit 7\n"),
                                       *card, progress, 30);
    EXPECT_EQ(status, 7);
    EXPECT_EQ(output, "  one \ntwo\nthree\nbad \xEF\xBF\xBD byte\nlast");
}

TEST_F(RunnerTest, EarlyStopEndsTheWholeGroupAndKeepsWhatTheToolSaidOnItsWayOut) {
    // The monitor finds the card ready once the tool has started its child and set its trap.
    std::thread monitor([&] {
        // The script sets its trap before it writes this file, so a positive pid means that the
        // stop signal will be answered.
        testing::eventually([&] { return pid_in("child.pid") > 0; });
        progress.with_entry(*card, [](ProgressEntry& entry) { return entry.ready_found_in_misc_log = true; });
    });
    // Bash runs a trap only once its foreground command has ended; the short sleeps in the loop
    // let it answer within the grace time.
    const auto [output, status] = _run_interruptible_vtb_install(
        script("trap 'echo stopping; exit 3' TERM\necho working\nsleep 600 & echo $! > " +
               (dir.path() / "child.pid").string() + "\nwhile true; do sleep 0.05; done\n"),
        *card, progress, 30);
    // A thread still joinable when destroyed would end the whole test program.
    monitor.join();
    // The script leaves with 3, but a stop because the card is ready counts as success.
    EXPECT_EQ(status, 0);
    // The shell may also report its killed "sleep" between the two lines.
    EXPECT_TRUE(output.starts_with("working\n")) << output;
    EXPECT_TRUE(
        output.ends_with("stopping\n[SUCCESS: Process terminated early - device ready status confirmed by "
                         "misc monitoring]"))
        << output;
    // The background sleep is a separate process, so it ends only if the signal goes to the group
    // and not to the shell alone.
    EXPECT_TRUE(ends("child.pid"));
}

TEST_F(RunnerTest, TimeOutKillsAToolThatIgnoresSigtermAndNamesTheConfiguredLimit) {
    const auto start = std::chrono::steady_clock::now();
    // An empty trap makes the shell ignore SIGTERM, so only the SIGKILL after the grace time can
    // end it.
    const auto [output, status] = _run_interruptible_vtb_install(
        script("trap '' TERM\necho $$ > " + (dir.path() / "tool.pid").string() +
               "\nwhile true; do sleep 0.05; done\n"),
        *card, progress, 0.5);
    EXPECT_EQ(status, 124);
    // The tool printed nothing, so the note stands alone without a leading newline.
    EXPECT_EQ(output, "[TIMEOUT: vtb-install process killed after 0.5 seconds]");
    EXPECT_TRUE(ends("tool.pid"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// A tool stuck in the kernel on a hung card ends on no signal: the runner gives up on it within its bounds,
// names what is left running, and reaps it once it ends after all.
TEST_F(RunnerTest, AToolThatNoSignalEndsIsLeftWithinTheBoundsLoggedAndReapedWhenItEnds) {
    // The replacement reports success but sends nothing, which makes an ordinary script look like
    // a process that no signal ends.
    set_tool_group_signal_for_tests([](pid_t, int) { return 0; });
    card->set_tbus_device("tbus0");
    testing::CapturedStdout console;
    // The 0.3 second limit, 1.0 of stop grace, 0.5 of kill wait and even the longer output limit
    // of 2.0 add up to 3.8 seconds, below the 5 allowed.
    const auto start = std::chrono::steady_clock::now();
    const auto [output, status] = _run_interruptible_vtb_install(
        script("echo $$ > " + (dir.path() / "tool.pid").string() + "\nsleep 600 & echo $! > " +
               (dir.path() / "child.pid").string() + "\nwhile true; do sleep 0.05; done\n"),
        *card, progress, 0.3);
    // Time-out, SIGTERM grace, SIGKILL wait and the last collection, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(status, 124);
    EXPECT_TRUE(output.ends_with("[TIMEOUT: vtb-install process killed after 0.3 seconds]")) << output;
    const pid_t tool = pid_in("tool.pid");
    const pid_t child = pid_in("child.pid");
    ASSERT_GT(tool, 0);
    const std::string line = console.text();
    // The tool's pid comes first in the list. The child is searched for separately, because the
    // loop's current short sleep belongs to the same group and may be listed as well.
    EXPECT_NE(line.find("WARNING: vtb-install on tbus0 did not end after SIGKILL; left running: " +
                        std::to_string(tool) + ", "),
              std::string::npos)
        << line;
    EXPECT_NE(line.find(std::to_string(child)), std::string::npos) << line;

    ::kill(-tool, SIGKILL);
    // A process that has ended keeps its /proc entry until its parent waits for it, so only the
    // entry's disappearance proves the reaping. The loop below allows 100 * 20 ms = 2 seconds.
    const auto reaped = [&] { return !std::filesystem::exists("/proc/" + std::to_string(tool)); };
    for (int i = 0; i < 100 && !reaped(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(reaped()) << "left as a zombie";
}

TEST_F(RunnerTest, AToolThatCannotStartGivesStatusOneAndTheReason) {
    // A failed start is returned as output and status like any other result, not thrown, with
    // errno 2 and its text as the reason.
    const auto [output, status] =
        _run_interruptible_vtb_install({{"/nonexistent/vtb-install"}}, *card, progress, 30);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(output, "Failed to start vtb-install process: [Errno 2] No such file or directory");
}

// The card must be one that the progress object was built with; there is no entry in which to look
// for an early stop otherwise.
TEST_F(RunnerTest, ACardWithoutAnEntryIsAnError) {
    const auto stranger = std::make_shared<VTDevice>("0000:04:00.0", "vt3");
    EXPECT_THROW(_run_interruptible_vtb_install(script("sleep 1\n"), *stranger, progress, 30),
                 std::out_of_range);
}

TEST_F(RunnerTest, KillEndsOnlyInstallToolsWhoseArgumentIsTheChannel) {
    // Written once: rewriting it while the first one starts would fail that start ("Text file busy").
    const auto tool = dir.path() / "vtb-install";
    std::ofstream(tool) << "#!/bin/bash\necho $$ > \"$1\"\nsleep 30\n";
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    // The trailing "&" lets system() return 0 at once even if the tool fails to start, so the pid
    // files are what proves that both run.
    const auto start = [&](const std::string& channel_arg, const std::string& pid_file) {
        const std::string line =
            tool.string() + " " + (dir.path() / pid_file).string() + " -r " + channel_arg + " &";
        ASSERT_EQ(std::system(line.c_str()), 0);
    };
    start("tbus987", "exact.pid");
    // This argument only contains the channel name, so a plain substring match would end the wrong
    // tool.
    start("/var/tbus987/x", "inside.pid");
    // Both must run before the kill, however slowly the machine starts them.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         (pid_in("exact.pid") <= 0 || pid_in("inside.pid") <= 0) && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(pid_in("exact.pid"), 0);
    ASSERT_GT(pid_in("inside.pid"), 0);
    kill_vtb_install("tbus987");
    // Text with shell syntax is just a channel name that matches nothing, so the second tool must
    // survive this call too.
    kill_vtb_install("tbus987; true");
    EXPECT_TRUE(ends("exact.pid"));
    // A signal sent to it as well would have ended it by now, beside the other.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(testing::has_stopped_running(pid_in("inside.pid")));
    kill_vtb_install("tbus");
    std::ifstream in(dir.path() / "inside.pid");
    pid_t pid = 0;
    in >> pid;
    // A pid of 0 would address the test's own process group, hence the check before the signal.
    if (pid > 0) ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace kora_installer::utils::installation
