// Checks of the simulated host itself, made through shell scripts inside it: what the program will see,
// where its writes land, and how the fakes answer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>

#include "sanitizer_reports.hpp"
#include "shell_command.hpp"
#include "simulated_host_test.hpp"
#include "stepped_clock.hpp"
#include "support/eventually.hpp"

namespace kora_installer::e2e {
namespace {

using Harness = SimulatedHostTest;

std::optional<std::string> read_real_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(Harness, ProgramSeesTheScenariosFiles) {
    host.write_file("/etc/tbus.conf", "FORCE_MODE=0\n");
    host.set_os_release("ID=simulated\nVERSION_ID=\"9.1\"\n");
    host.add_tbus_channel(0, "DEV_NAME    pcie-0000:03:00.0\n");
    host.add_pdt_device("dv49155_pciconf0");
    host.write_file("/sys/bus/pci/devices/0000:03:00.0/vendor", "0x1e7a\n");

    const RunResult result = host.run_shell(
        "cat /etc/tbus.conf /etc/os-release /dev/tbus0/misc; ls /dev/pdt; wc -c </dev/tbus0/boot; "
        "cat /sys/bus/pci/devices/0000:03:00.0/vendor; "
        "test -c /dev/null && echo real-devices-remain");

    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_EQ(result.out,
              "FORCE_MODE=0\nID=simulated\nVERSION_ID=\"9.1\"\nDEV_NAME    pcie-0000:03:00.0\n"
              "dv49155_pciconf0\n0\n0x1e7a\nreal-devices-remain\n");
}

TEST_F(Harness, WritesToEtcDevAndUsrSbinStayInTheRunsLayers) {
    host.write_file("/etc/tbus.conf", "FORCE_MODE=0\n");
    host.add_tbus_channel(0, "header\n");
    const auto real_tbus_conf = read_real_file("/etc/tbus.conf");

    const RunResult first = host.run_shell(
        "sed -i 's/FORCE_MODE=0/FORCE_MODE=1/' /etc/tbus.conf && echo reset >>/dev/tbus0/misc && "
        "echo '#!/bin/sh' >/usr/sbin/kora-sim-tool && rm -f /etc/os-release");
    ASSERT_TRUE(first.exited_with(0)) << first;
    EXPECT_EQ(first.read_file("/etc/tbus.conf"), "FORCE_MODE=1\n");
    EXPECT_EQ(first.read_file("/dev/tbus0/misc"), "header\nreset\n");
    EXPECT_EQ(first.read_file("/usr/sbin/kora-sim-tool"), "#!/bin/sh\n");
    EXPECT_EQ(first.read_file("/etc/os-release"), std::nullopt);

    EXPECT_EQ(host.read_file("/etc/tbus.conf"), "FORCE_MODE=0\n") << "the scenario itself is not changed";
    EXPECT_EQ(read_real_file("/etc/tbus.conf"), real_tbus_conf);
    EXPECT_FALSE(std::filesystem::exists("/usr/sbin/kora-sim-tool"));

    const RunResult second = host.run_shell("cat /etc/tbus.conf /dev/tbus0/misc");
    EXPECT_EQ(second.out, "FORCE_MODE=0\nheader\n") << "every run starts from the scenario";
}

TEST_F(Harness, TmpAndVarLogAreTheHostsOwn) {
    host.write_file("/tmp/from-test", "hello\n");

    const RunResult result = host.run_shell(
        "cat /tmp/from-test; ls -A /var/log; echo 4242 >/tmp/upgrade_vt.lock; "
        "mkdir -p /var/log/kora_installer_logs/kora_installer_20250102_030405");

    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_EQ(result.out, "hello\n") << "/var/log starts empty";
    EXPECT_EQ(host.read_file("/tmp/upgrade_vt.lock"), "4242\n");
    EXPECT_EQ(result.read_file("/tmp/upgrade_vt.lock"), "4242\n");
    EXPECT_EQ(host.lock_file(), host.dir() / "tmp/upgrade_vt.lock");
    ASSERT_EQ(host.log_dirs().size(), 1u);
    EXPECT_EQ(host.log_dirs()[0].filename(), "kora_installer_20250102_030405");
}

TEST_F(Harness, NetworkHasOnlyTheLoopbackAndItIsUp) {
    const RunResult result =
        host.run_shell("ip -o link show | wc -l; ip -o link show lo | grep -c '[<,]UP[,>]'");

    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_EQ(result.out, "1\n1\n");
}

TEST_F(Harness, FakesComeFirstOnPathAndAnswerByTheirRules) {
    auto& dpkg = host.fake_tool("dpkg-query");
    dpkg.on({"-W", "-f", "${Package} ${Version}\n", "kora-*"}).prints("kora-base 2.1\n");
    dpkg.on_regex("^-s ").prints_stderr("not installed\n").exits(1);
    auto& systemctl = host.fake_tool("systemctl");
    systemctl.on({"restart", "tbus"}).times(1).exits(3);
    systemctl.on({"restart", "tbus"}).appends_file("/dev/tbus0/console", "restarted\n");
    systemctl.otherwise().prints("default answer\n").exits(5);
    host.fake_tool_at("/usr/sbin/vtb-install").on_any().prints("installing\n");
    host.add_tbus_channel(0, "");

    const RunResult result = host.run_shell(
        "command -v dpkg-query; dpkg-query -W -f '${Package} ${Version}\n' 'kora-*'; dpkg-query -s "
        "kora-base; "
        "echo s=$?; dpkg-query --unknown; echo s=$?; systemctl restart tbus; echo s=$?; "
        "systemctl restart tbus; echo s=$?; systemctl status tbus; echo s=$?; /usr/sbin/vtb-install -d x");

    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_EQ(result.out, (host.dir() / "bin/dpkg-query").string() +
                              "\nkora-base 2.1\ns=1\ns=127\ns=3\ns=0\ndefault answer\ns=5\ninstalling\n");
    EXPECT_EQ(result.err, "not installed\nfake dpkg-query: no rule matches the arguments [\"--unknown\"]\n");
    EXPECT_EQ(result.read_file("/dev/tbus0/console"), "restarted\n");

    const auto calls = host.calls();
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls[0].tool, "dpkg-query");
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"-W", "-f", "${Package} ${Version}\n", "kora-*"}));
    EXPECT_EQ(calls[0].cwd, result.run_dir.string());
    EXPECT_EQ(calls[0].run_dir, result.run_dir);
    EXPECT_EQ(host.calls_of("systemctl").size(), 3u);
    EXPECT_EQ(host.calls_of("vtb-install").at(0).argv, (std::vector<std::string>{"-d", "x"}));
}

TEST_F(Harness, WaitForFileBlocksTheFakeUntilTheFileAppears) {
    auto& install = host.fake_tool("vtb-install");
    install.on({"--release"}).waits_for_file("/tmp/go").prints("released\n");
    install.on({"--never"}).waits_for_file("/tmp/never", 0.2);

    const RunResult result = host.run_shell(
        "vtb-install --release & pid=$!; sleep 0.3; kill -0 $pid && echo still-waiting; touch /tmp/go; "
        "wait $pid; echo s=$?; vtb-install --never; echo s=$?");

    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_EQ(result.out, "still-waiting\nreleased\ns=0\ns=124\n");
    EXPECT_EQ(result.err, "fake vtb-install: gave up waiting for /tmp/never\n");
}

// The second run waits for the first to hold the lock, so the two overlap whatever the scheduling.
TEST_F(Harness, ConcurrentRunsShareTmpAndItsLocksButNotTheirLayers) {
    host.write_file("/etc/tbus.conf", "scenario\n");
    const auto wait_for = [](const std::string& path) {
        return "for i in $(seq 500); do [ -e " + path + " ] && break; sleep 0.02; done; ";
    };
    auto holder = std::async(std::launch::async, [&] {
        return host.run_shell(
            "echo holder >/etc/tbus.conf; flock /tmp/upgrade_vt.lock sh -c 'touch /tmp/held; " +
            wait_for("/tmp/done") + "'");
    });
    const RunResult contender = host.run_shell(
        wait_for("/tmp/held") +
        "echo contender >/etc/tbus.conf; flock -n /tmp/upgrade_vt.lock true; echo s=$?; touch /tmp/done");
    const RunResult held = holder.get();

    ASSERT_TRUE(held.exited_with(0)) << held;
    ASSERT_TRUE(contender.exited_with(0)) << contender;
    EXPECT_EQ(contender.out, "s=1\n") << "the lock taken in one run is busy in the other";
    EXPECT_NE(held.run_dir, contender.run_dir);
    EXPECT_EQ(held.read_file("/etc/tbus.conf"), "holder\n");
    EXPECT_EQ(contender.read_file("/etc/tbus.conf"), "contender\n");
}

// Whether a process still holds the lock on the host file: what a run started ends with the run.
bool lock_is_held(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

// Holds /tmp/held locked from a session of its own, outside the run's process group, once it has the lock.
const std::string kHolderOutsideTheGroup =
    "setsid flock /tmp/held sleep 300 &\n"
    "for i in $(seq 1200); do flock -n /tmp/held true || break; sleep 0.05; done\n";

// The run's process group is killed at its time-out, and with the host's first process every other process
// of the run ends: also one that left the group.
TEST_F(Harness, RunPastItsTimeOutIsKilled) {
    RunOptions options;
    options.timeout =
        std::chrono::milliseconds(10000);  // a loaded machine's time to enter the host and start
    const auto started = std::chrono::steady_clock::now();
    const RunResult result = host.run_shell(kHolderOutsideTheGroup + "echo started; exec sleep 300", options);

    EXPECT_TRUE(result.timed_out) << result;
    EXPECT_EQ(result.out, "started\n");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    // The namespace's processes end a moment after its first process was killed.
    EXPECT_TRUE(testing::eventually([&] { return !lock_is_held(host.path_of("/tmp/held")); }));
}

// Each run has a process-id namespace and a /proc of its own: the program sees the run's processes and
// nothing else of the machine, under the host's first process.
TEST_F(Harness, ARunSeesOnlyItsOwnProcesses) {
    const RunResult result =
        host.run_shell("ps -eo comm= >/tmp/processes; tr '\\0' ' ' </proc/1/cmdline; echo $$");

    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_EQ(host.read_file("/tmp/processes"), "python3\nbash\nps\n") << result;
    EXPECT_NE(result.out.find("/tests/e2e/sim/host_init.py " + host.dir().string()), std::string::npos)
        << result;
}

// What the command leaves running is named in the result, and ends with the run.
TEST_F(Harness, WhatARunLeavesRunningIsNamedAndEndsWithIt) {
    const RunResult result = host.run_shell(kHolderOutsideTheGroup);

    ASSERT_TRUE(result.exited_with(0)) << result;
    ASSERT_EQ(result.left_running.size(), 2u) << result;
    EXPECT_TRUE(result.left_running[0].ends_with(" flock /tmp/held sleep 300")) << result;
    EXPECT_TRUE(result.left_running[1].ends_with(" sleep 300")) << result;
    EXPECT_FALSE(lock_is_held(host.path_of("/tmp/held")));
}

TEST_F(Harness, RunsTheRealProgram) {
    const RunResult result = host.run({"--version"});

    EXPECT_FALSE(result.timed_out) << result;
    EXPECT_EQ(result.signal, 0) << result;
    EXPECT_GE(result.exit_status, 0) << result;
}

// The restart pause driver moves the program's clock a minute on once the run's own systemctl calls are
// over, never for those of the host's earlier runs.
TEST_F(Harness, TheRestartPauseDriverLeapsAfterTheRunsOwnSystemctlCalls) {
    host.fake_tool("systemctl").on_any().prints("");
    const std::string leaped =
        "for i in $(seq 600); do [ \"$(cat /tmp/stepped-clock)\" != +0 ] && break; sleep 0.05; done; "
        "cat /tmp/stepped-clock";
    const auto run = [&](const std::string& steps) {
        const SteppedClock clock(host);
        return host.run_shell(SteppedClock::past_restart_pauses("bash -c " + shell_quoted(steps)));
    };

    const RunResult earlier = run("systemctl restart tbus.service; systemctl status tbus.service; " + leaped);
    // Time for a leap that would count the earlier run's calls.
    const RunResult later = run("sleep 2; cat /tmp/stepped-clock; systemctl status tbus.service; " + leaped);

    ASSERT_TRUE(earlier.exited_with(0)) << earlier;
    EXPECT_EQ(earlier.out, "+60\n");
    ASSERT_TRUE(later.exited_with(0)) << later;
    EXPECT_EQ(later.out, "+0\n+60\n");
}

// A checkout may lie in a private folder (a clone under /root, or in a folder made by mktemp -d), closed to
// other users. A run as another user reaches the program, the host's fakes and the run's own folder all the
// same, and the folders stay as they are.
TEST_F(Harness, AnotherUserReachesTheProgramAndTheFakesThroughPrivateFolders) {
    namespace fs = std::filesystem;
    const fs::path closed = host.dir() / "closed";
    const fs::path build = closed / "checkout" / "build";
    fs::create_directories(build);
    for (const auto& folder : {closed, build}) fs::permissions(folder, fs::perms::owner_all);
    SimulatedHost inside(build);
    inside.fake_tool("kora-fake").on_any().prints("the fake answered\n");

    const RunResult result = inside.run_shell(
        "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c '\"$KORA_BINARY\" --version; kora-fake; "
        "pwd'");

    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_EQ(result.out, "kora-installer 2.0.3\nthe fake answered\n" + result.run_dir.string() + "\n");
    EXPECT_EQ(inside.calls_of("kora-fake").size(), 1u);
    for (const auto& folder : {closed, build})
        EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
}

// The program also runs as other users in the hosts: each of them can leave its sanitizer report where the
// suite looks for reports.
TEST_F(Harness, AnotherUserCanLeaveASanitizerReport) {
    const auto dirs = sanitizer_report_dirs();
    if (dirs.empty()) GTEST_SKIP() << "no sanitizer writes its reports into a file here";
    for (const auto& dir : dirs) {
        const RunResult result = host.run_shell(
            "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c "
            "'report=\"$1/harness-check.$$\"; : >\"$report\" && rm \"$report\" && echo written' sh " +
            shell_quoted(dir.string()));
        ASSERT_TRUE(result.exited_with(0)) << result;
        EXPECT_EQ(result.out, "written\n") << dir;
    }
}

}  // namespace
}  // namespace kora_installer::e2e
