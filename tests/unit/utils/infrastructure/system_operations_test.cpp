/*
 * Runs the TBUS configuration edit, the TBUS restart loop, the KVL start and the PCI-to-PDT map
 * against temporary files and fake command-line tools, then checks file contents, command order
 * and printed text. The fixtures redirect process-wide settings (configuration path, pause hook,
 * log directory) in SetUp and put them back in TearDown, so a test that redirects another one has
 * to restore it as well. FakeTools supplies shell scripts under the tools' names and records the
 * calls, which shows what ran and in what order.
 */
#include "kora_installer/utils/infrastructure/system_operations.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "kora_installer/utils/core/interrupt.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/infrastructure/logging_utils.hpp"
#include "support/captured_stdout.hpp"
#include "support/eventually.hpp"
#include "support/fake_tools.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace kora_installer::utils::infrastructure {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::read_file;

// The temporary stream is destroyed at the end of the statement, so the text is flushed and the
// file closed before the caller reads it or takes its status. An existing file is truncated.
void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

// conf_ is built from dir_, so dir_ must stay declared first. The fixture creates no file at
// conf_: a test that wants one writes it, and MissingFileWarnsOnce relies on its absence.
class TbusForceMode : public ::testing::Test {
  protected:
    void SetUp() override { set_tbus_conf_path_for_tests(conf_.string()); }
    void TearDown() override { set_tbus_conf_path_for_tests(std::string(TBUS_CONF_PATH)); }
    testing::TempDir dir_;
    fs::path conf_ = dir_.path() / "tbus.conf";
};

// The host's file keeps its owner, group and mode whether a setting is edited or only added; an added
// line goes in place, into the same file.
TEST_F(TbusForceMode, EditKeepsOwnerGroupAndModeAndAnAdditionKeepsTheFile) {
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* config;
        const char* edited;
        bool same_file;
    };
    for (const Case& c : {Case{"TIMEOUT 5\n#FORCE_MODE 0\n", "TIMEOUT 5\nFORCE_MODE 1\n", false},
                          Case{"TIMEOUT 5", "TIMEOUT 5\nFORCE_MODE 1\n", true}}) {
        write_file(conf_, c.config);
        // The mode of a new file depends on the umask, so 0640 is set explicitly for the
        // comparison after the edit.
        fs::permissions(conf_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        // Giving a file to another owner needs root. An ordinary user keeps the file's own ids,
        // and the comparison still runs with those.
        if (root) {
            ASSERT_EQ(::chown(conf_.c_str(), 65534, 65534), 0);
        }
        struct stat before {};
        ::stat(conf_.c_str(), &before);
        testing::CapturedStdout out;
        set_tbus_force_mode();
        EXPECT_EQ(read_file(conf_), c.edited);
        struct stat after {};
        ::stat(conf_.c_str(), &after);
        EXPECT_EQ(after.st_mode & 07777, 0640u) << c.config;
        EXPECT_EQ(after.st_uid, before.st_uid) << c.config;
        EXPECT_EQ(after.st_gid, before.st_gid) << c.config;
        // An edited file may be replaced, so its inode is left unchecked there. An added line has
        // to keep the inode, and in that case it also brings the line break that "TIMEOUT 5"
        // lacks.
        if (c.same_file) {
            EXPECT_EQ(after.st_ino, before.st_ino) << c.config;
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1)
            << "temp file left";
        EXPECT_EQ(out.text(), "");
    }
}

TEST_F(TbusForceMode, SymbolicallyLinkedConfigurationIsEditedWhereItLies) {
    const fs::path managed = dir_.path() / "managed";
    fs::create_directory(managed);
    write_file(managed / "tbus.conf", "#FORCE_MODE 0\n");
    fs::permissions(managed / "tbus.conf", fs::perms::owner_read | fs::perms::owner_write);
    // The target is relative, so it resolves against dir_, where the link lies. A rename onto the
    // link's path would leave a plain file there, which the is_symlink check would catch.
    fs::create_symlink("managed/tbus.conf", conf_);
    testing::CapturedStdout out;
    set_tbus_force_mode();
    EXPECT_EQ(out.text(), "");
    ASSERT_TRUE(fs::is_symlink(conf_));
    EXPECT_EQ(fs::read_symlink(conf_), "managed/tbus.conf");
    EXPECT_EQ(read_file(managed / "tbus.conf"), "FORCE_MODE 1\n");
    // status() follows the link, so these are the bits of the managed file, still 0600 after the
    // edit.
    EXPECT_EQ(fs::status(conf_).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(std::distance(fs::directory_iterator(managed), fs::directory_iterator()), 1)
        << "temp file left";
}

TEST_F(TbusForceMode, ActiveSettingLeavesTheFileAlone) {
    write_file(conf_, "FORCE_MODE 1\n");
    struct stat before {};
    ::stat(conf_.c_str(), &before);
    set_tbus_force_mode();
    struct stat after {};
    ::stat(conf_.c_str(), &after);
    // Writing a temporary file and renaming it over the path would give the path another inode.
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(TbusForceMode, MissingFileWarnsOnce) {
    testing::CapturedStdout out;
    EXPECT_NO_THROW(set_tbus_force_mode());
    EXPECT_EQ(out.text(), "WARN: Could not set FORCE_MODE 1: [Errno 2] No such file or directory: '" +
                              conf_.string() + "'\n");
    // A missing configuration is reported but not created.
    EXPECT_FALSE(fs::exists(conf_));
}

TEST_F(TbusForceMode, FailedEditWarnsOnce) {
    // Root ignores permission bits, so a file of a pseudo file system, where nothing can be created, stands
    // for a configuration that cannot be replaced.
    set_tbus_conf_path_for_tests("/proc/version");
    testing::CapturedStdout out;
    EXPECT_NO_THROW(set_tbus_force_mode());
    const std::string text = out.text();
    // The match stops before the error number, which depends on how the pseudo file system refuses
    // the write.
    EXPECT_TRUE(text.starts_with("WARN: Could not set FORCE_MODE 1 in /proc/version: [Errno ")) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

// systemctl stand-in: the Nth restart (counted in "n") fails when N is in $FAIL_RESTART, and the status
// after the Nth restart reports an error when N is in $FAIL_STATUS.
std::string fake_systemctl(const fs::path& dir, const std::string& fail_restart,
                           const std::string& fail_status) {
    // The count lives in a file because every call of the script is a new shell process. Blanks
    // around both the list and $n make whole numbers match: with "1 2 3" the text is " 1 2 3 ",
    // which contains " 2 " but not " 12 ". An empty list matches nothing. A status call leaves the
    // count alone and exits with 0 even when it prints an error, so the caller has to find the
    // error in the text.
    const std::string counter = "'" + (dir / "n").string() + "'";
    return "n=$(cat " + counter +
           " 2>/dev/null || echo 0)\n"
           "if [ \"$1\" = restart ]; then\n"
           "  n=$((n + 1)); echo $n > " +
           counter +
           "\n"
           "  case ' " +
           fail_restart +
           " ' in *\" $n \"*) echo 'Job for tbus.service failed.'; exit 1;; esac\n"
           "  exit 0\n"
           "fi\n"
           "case ' " +
           fail_status +
           " ' in *\" $n \"*) echo 'tbus[12]: Error: channel busy';; esac\n"
           "echo 'Active: active (running)'\n";
}

// Starts from an inactive FORCE_MODE 0, so a test can see whether the restart turned it on. Pauses
// are recorded instead of slept, which keeps the three-attempt tests fast.
class TbusRestart : public TbusForceMode {
  protected:
    void SetUp() override {
        TbusForceMode::SetUp();
        write_file(conf_, "FORCE_MODE 0\n");
        // The hook holds a pointer to this fixture, so TearDown has to remove it before the
        // fixture is destroyed.
        set_restart_pause_for_tests([this](double seconds) { pauses_.push_back(seconds); });
    }
    void TearDown() override {
        set_restart_pause_for_tests(nullptr);
        TbusForceMode::TearDown();
    }
    testing::FakeTools tools_;
    std::vector<double> pauses_;
};

TEST_F(TbusRestart, SuccessSetsForceModeFirstAndPausesOnce) {
    tools_.add("systemctl", fake_systemctl(tools_.dir(), "", ""));
    testing::CapturedStdout out;
    restart_tbus_service();
    EXPECT_EQ(read_file(conf_), "FORCE_MODE 1\n");
    // The status query follows the restart, and its clean answer ends the loop after one attempt.
    EXPECT_EQ(tools_.calls(), "systemctl restart tbus.service\nsystemctl status tbus.service\n");
    EXPECT_EQ(pauses_, std::vector<double>{60.0});
    EXPECT_EQ(out.text(), "");
}

// Attempt 1 fails in the restart itself, so no status is asked for. Attempt 2 restarts, but its
// status text holds an error. Attempt 3 is clean. That gives three restarts, two status calls and
// three pauses, one per attempt.
TEST_F(TbusRestart, FailedAttemptsAreReportedAndRetried) {
    tools_.add("systemctl", fake_systemctl(tools_.dir(), "1", "2"));
    testing::CapturedStdout out;
    restart_tbus_service();
    EXPECT_EQ(tools_.calls(),
              "systemctl restart tbus.service\n"
              "systemctl restart tbus.service\nsystemctl status tbus.service\n"
              "systemctl restart tbus.service\nsystemctl status tbus.service\n");
    // The tool's text already ends in a line break and the message adds its own, hence the blank
    // line after each error.
    EXPECT_EQ(out.text(),
              "ERROR: Failed to restart TBUS service: Job for tbus.service failed.\n\n"
              "ERROR: Found error in TBUS service restart: tbus[12]: Error: channel busy\n"
              "Active: active (running)\n\n");
    EXPECT_EQ(pauses_, (std::vector<double>{60.0, 60.0, 60.0}));
}

TEST_F(TbusRestart, GivesUpSilentlyAfterThreeAttempts) {
    tools_.add("systemctl", fake_systemctl(tools_.dir(), "1 2 3", ""));
    testing::CapturedStdout out;
    restart_tbus_service();
    EXPECT_EQ(tools_.calls(),
              "systemctl restart tbus.service\nsystemctl restart tbus.service\n"
              "systemctl restart tbus.service\n");
    const std::string text = out.text();
    // Three failed attempts print two line breaks each, 3 x 2 = 6, so there is no room for a
    // closing message about giving up.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6) << text;
    EXPECT_EQ(pauses_.size(), 3u);
}

TEST_F(TbusRestart, MissingConfigurationStillRestarts) {
    fs::remove(conf_);
    tools_.add("systemctl", fake_systemctl(tools_.dir(), "", ""));
    testing::CapturedStdout out;
    restart_tbus_service();
    // The failed edit is a warning and does not stop the restart.
    EXPECT_TRUE(out.text().starts_with("WARN: Could not set FORCE_MODE 1: ")) << out.text();
    EXPECT_EQ(tools_.calls(), "systemctl restart tbus.service\nsystemctl status tbus.service\n");
}

// Runs in a child process of its own: the interrupt flag, once raised, stays raised. Ctrl-C comes once the
// first (failing) restart is over and the 60-second pause that follows it has begun.
[[noreturn]] void interrupt_the_pause_after_a_restart_and_exit(const testing::FakeTools& tools) {
    // Written by the thread that runs the restart and read by the interrupter, so it has to be
    // atomic.
    std::atomic<bool> pausing{false};
    // Unlike the fixture's recording hook, this one really sleeps. It sets the flag before
    // sleeping, so the signal is not raised while the restart command is still running.
    set_restart_pause_for_tests([&](double seconds) {
        pausing = true;
        core::sleep_unless_interrupted(seconds);
    });
    // Must come before the interrupter starts: without a handler SIGINT would end the child by its
    // default action.
    core::install_interrupt_handler();
    std::thread interrupter([&] {
        testing::eventually([&] { return pausing.load(); });
        ::raise(SIGINT);
    });
    const auto start = std::chrono::steady_clock::now();
    std::string problem = "the restart was not interrupted";
    try {
        restart_tbus_service();
    } catch (const core::Interrupted&) {
        // The 20-second bound lies well under the 60-second pause, so a sleep that ran to its end
        // would be told apart from one cut short, even on a slow machine.
        problem = std::chrono::steady_clock::now() - start < 20s ? "" : "the pause held the interrupt back";
    }
    interrupter.join();
    // One restart and nothing else: neither a status query nor a second attempt may follow the
    // interrupt.
    if (problem.empty() && tools.calls() != "systemctl restart tbus.service\n")
        problem = "a command ran after the interrupt: " + tools.calls();
    if (!problem.empty()) print_stderr(problem);
    // The exit code carries the verdict to EXPECT_EXIT, and the reason goes to stderr. _Exit skips
    // exit handlers and static destructors in the child.
    std::_Exit(problem.empty() ? 0 : 1);
}

TEST_F(TbusRestart, InterruptEndsThePauseAtOnce) {
    // All three restarts would fail, so a loop that ignored the interrupt would go on to a second
    // attempt and show up in the calls.
    tools_.add("systemctl", fake_systemctl(tools_.dir(), "1 2 3", ""));
    EXPECT_EXIT(interrupt_the_pause_after_a_restart_and_exit(tools_), ::testing::ExitedWithCode(0), "");
}

TEST(StartKvlTool, ReportsTheToolsAnswer) {
    testing::FakeTools tools;
    tools.add("pdt", "exit 0");
    EXPECT_TRUE(start_kvl_tool());
    // The second script takes the place of the first, while the call list runs on over both.
    tools.add("pdt", "echo 'module not loaded'; exit 3");
    testing::CapturedStdout out;
    EXPECT_FALSE(start_kvl_tool());
    EXPECT_EQ(out.text(), "Failed to start KVL: module not loaded\n\n");
    EXPECT_EQ(tools.calls(), "pdt start\npdt start\n");
}

// Two cards share the short address 04:00.0 in domains 0002 and 0003, which makes the lookup of a
// full address ambiguous. The expected map settles on the later line, 0003.
constexpr const char* LSPCI =
    "0000:03:00.0 Ethernet controller [0200]: Ventaro VT3 [1e7a:c003]\n"
    "0002:04:00.0 Ethernet controller [0200]: Ventaro VT4 [1e7a:c004]\n"
    "0003:04:00.0 Ethernet controller [0200]: Ventaro VT4 [1e7a:c004]\n";

// The rows cover the address forms: short ones, a full one with its domain, one with a part too
// many, and one whose path lies outside /dev/pdt. The last two are absent from the expected map.
constexpr const char* PDT_STATUS =
    "pdt: 6 functions\n"
    "\n"
    "kind  path                          function        notes\n"
    "VT3   /dev/pdt/dv49155_pciconf0     03:00.0         port0\n"
    "VT4   /dev/pdt/dv49155_pciconf1     04:00.0\n"
    "VT4   /dev/pdt/dv49155_pciconf2     05:00.0\n"
    "VT4   /dev/pdt/dv49155_pciconf3     0001:06:00.1\n"
    "VT4   /dev/pdt/dv49155_pciconf4     0:0001:07:00.0\n"
    "VT4   /tmp/dv49155_pciconf5         08:00.0\n"
    "pdt: driver ready\r\n";
// The command runner hands the tool's output over with its "\r\n" turned into "\n".
const std::string PDT_STATUS_AS_READ = core::replace_all(PDT_STATUS, "\r\n", "\n");

class PciPdtMapTest : public ::testing::Test {
  protected:
    void SetUp() override {
        set_base_log_dir_for_tests(logs_.path().string());
        ASSERT_TRUE(setup_logging("VT_Upgrade.log"));
        install_stdout_sink(nullptr);
        // The test lists this directory, and a directory_iterator throws if it does not exist.
        fs::create_directories(get_log_dir());
    }
    void TearDown() override { set_base_log_dir_for_tests(std::string(BASE_LOG_DIR)); }
    // Both arguments are shell fragments such as "exit 2". The table goes through a file and cat,
    // so its line breaks reach the reader unaltered by shell quoting, and it is printed before the
    // status fragment runs, so a failing status still has output.
    std::string fake_pdt(const std::string& start, const std::string& status) {
        write_file(tools_.dir() / "status.out", PDT_STATUS);
        return "case \"$1\" in start) " + start + ";; status) cat '" +
               (tools_.dir() / "status.out").string() + "'; " + status + ";; esac";
    }
    testing::TempDir logs_;
    testing::FakeTools tools_;
};

TEST_F(PciPdtMapTest, MapsEveryListedFunctionToItsFullAddress) {
    tools_.add("pdt", fake_pdt("exit 0", "exit 0"));
    // 03:00.0 gains domain 0000 and 04:00.0 gains 0003 from the lspci text. 05:00.0 is not listed
    // there and falls back to 0000. 0001:06:00.1 is already full and stays as it is.
    const PciPdtMap expected = {{"0000:03:00.0", "/dev/pdt/dv49155_pciconf0"},
                                {"0003:04:00.0", "/dev/pdt/dv49155_pciconf1"},
                                {"0000:05:00.0", "/dev/pdt/dv49155_pciconf2"},
                                {"0001:06:00.1", "/dev/pdt/dv49155_pciconf3"}};
    EXPECT_EQ(get_pci_pdt_map(LSPCI), expected);
    EXPECT_EQ(tools_.calls(), "pdt start\npdt status -v\n");
    std::vector<fs::path> logs;
    for (const auto& entry : fs::directory_iterator(get_log_dir())) {
        if (entry.path().filename().string().starts_with("pdt_status_-v_for_map_"))
            logs.push_back(entry.path());
    }
    // ASSERT rather than EXPECT, because logs[0] is read next.
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(read_file(logs[0]), std::string("Command: pdt status -v\n\n") + PDT_STATUS_AS_READ);
}

TEST_F(PciPdtMapTest, FailingStartGivesAnEmptyMap) {
    tools_.add("pdt", fake_pdt("exit 1", "exit 0"));
    testing::CapturedStdout out;
    EXPECT_TRUE(get_pci_pdt_map(LSPCI).empty());
    EXPECT_EQ(out.text(), "WARN: Failed to start PDT \n\n");
    // Without a started driver the status is not queried.
    EXPECT_EQ(tools_.calls(), "pdt start\n");
}

TEST_F(PciPdtMapTest, FailingStatusIsShownAndGivesAnEmptyMap) {
    tools_.add("pdt", fake_pdt("exit 0", "exit 2"));
    testing::CapturedStdout out;
    EXPECT_TRUE(get_pci_pdt_map(LSPCI).empty());
    EXPECT_EQ(out.text(),
              std::string("WARN: Failed to fetch pdt status -v\nPDT Content:\n") + PDT_STATUS_AS_READ + "\n");
}

}  // namespace
}  // namespace kora_installer::utils::infrastructure
