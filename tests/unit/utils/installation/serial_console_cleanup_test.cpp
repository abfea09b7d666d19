/*
 * Forks real processes that hold files laid out like device nodes open, runs the cleanup over them
 * and checks which ones were signalled, by which signal, and what was printed. A Holder's
 * constructor returns only once its child has finished its setup, so a scan started afterwards
 * sees the final name and open files. The fixture redirects the device directory and the waits,
 * which are process-wide settings, and its destructor puts them back together with the proc root.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "kora_installer/utils/device/boot_channel.hpp"
#include "kora_installer/utils/installation/process_utils.hpp"
#include "support/captured_stdout.hpp"
#include "support/file_text.hpp"
#include "support/process_state.hpp"
#include "support/temp_dir.hpp"

namespace kora_installer::utils::installation {
namespace {

using testing::CapturedStdout;
using testing::TempDir;
namespace fs = std::filesystem;

const std::string kSearching = "INFO: Searching for serial sessions attached to tbus devices\n";

// A real process under a name of the test's choosing that holds the given files open until it is
// signalled; with `ignore_term` SIGTERM does not end it.
class Holder {
  public:
    Holder(const std::string& name, const std::vector<std::string>& paths, bool ignore_term = false) {
        // The pipe is a handshake: the child writes one byte after it has set its name, opened its
        // files and chosen its SIGTERM handling, and the parent blocks until then. Without it a
        // scan could meet the child under the test program's name with no node open.
        int ready[2];
        if (::pipe(ready) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::prctl(PR_SET_NAME, name.c_str());
            // The descriptors are not kept because they only need to stay open until the child
            // dies. A path listed twice gives two descriptors on the same node.
            for (const auto& path : paths) ::open(path.c_str(), O_RDONLY);
            if (ignore_term) {
                struct sigaction ignore {};
                ignore.sa_handler = SIG_IGN;
                ::sigaction(SIGTERM, &ignore, nullptr);
            }
            (void)!::write(ready[1], "x", 1);
            // The child must not fall through into the test code, and pause returns after a
            // handled signal, hence the loop.
            for (;;) ::pause();
        }
        ::close(ready[1]);
        // The parent has closed its own write end by now, so a child that died early gives end of
        // file here instead of a hang.
        char byte;
        (void)!::read(ready[0], &byte, 1);
        ::close(ready[0]);
    }
    ~Holder() {
        ::kill(pid_, SIGKILL);
        reap();
    }
    // A copy would signal and reap the same child twice. This also rules out moving, so an
    // optional Holder has to be built in place with emplace.
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    pid_t pid() const { return pid_; }
    // The signal that ended it, or 0 while it still runs.
    int ended_by() {
        // waitpid hands out a child's status only once, so it is cached for later calls and for
        // reap. With WNOHANG a running child leaves status_ empty and the result is 0.
        if (!status_) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        }
        // A child that exited by itself also gives 0, since only a death by signal passes
        // WIFSIGNALED.
        return status_ && WIFSIGNALED(*status_) ? WTERMSIG(*status_) : 0;
    }

  private:
    void reap() {
        int status = 0;
        if (!status_ && ::waitpid(pid_, &status, 0) == pid_) status_ = status;
    }
    pid_t pid_ = -1;
    std::optional<int> status_;
};

class SerialConsoleCleanup : public ::testing::Test {
  protected:
    SerialConsoleCleanup() {
        // Three entries are near misses: tbus0/misc has another file name, tbus/console has no
        // number, and in tbus3/console/x the name console belongs to a directory.
        for (const char* node : {"tbus0/console", "tbus0/boot", "tbus0/misc", "tbus1/console",
                                 "tbus12/console", "tbus5/console", "tbus/console", "tbus3/console/x"}) {
            fs::create_directories((dev() / node).parent_path());
            std::ofstream(dev() / node) << "";
        }
        device::set_tbus_device_dir_for_tests(dev().string());
        // Long enough for a loaded machine; only the test of a tool that ignores SIGTERM waits it out.
        set_termination_waits_for_tests(5, 5);
    }
    ~SerialConsoleCleanup() override {
        device::set_tbus_device_dir_for_tests("/dev");
        set_termination_waits_for_tests(10, 5);
        set_proc_root_for_tests("/proc");
    }
    fs::path dev() const { return dir.path() / "dev"; }
    std::string node(const std::string& name) const { return (dev() / name).string(); }

    TempDir dir;
};

TEST_F(SerialConsoleCleanup, OnlyConsoleToolsOnConsoleOrBootNodesAreEnded) {
    Holder minicom("minicom", {node("tbus0/console")});
    // The boot node is opened twice and last, yet the expected message names it once and first:
    // the nodes are listed sorted and without duplicates.
    Holder picocom("picocom", {node("tbus1/console"), node("tbus0/boot"), node("tbus0/boot")});
    Holder screen("SCREEN", {node("tbus12/console")});
    Holder cu("cu", {node("tbus5/console")});
    Holder other_nodes("minicom", {node("tbus0/misc"), node("tbus3/console/x"), node("tbus/console")});
    Holder other_tool("cat", {node("tbus0/console")});
    Holder longer_name("screen-4", {node("tbus0/console")});
    // cu still holds this node, so the link in its /proc fd directory now ends in " (deleted)".
    // The message is expected to show the plain path.
    fs::remove(dev() / "tbus5/console");
    // The program itself, even under a console tool's name, is never looked at.
    char own_name[16] = {};
    ::prctl(PR_GET_NAME, own_name);
    ::prctl(PR_SET_NAME, "minicom");
    // Opened after the forks, so no holder inherits this descriptor.
    const int own_fd = ::open(node("tbus0/console").c_str(), O_RDONLY);

    CapturedStdout out;
    clear_up_procesess();
    ::close(own_fd);
    ::prctl(PR_SET_NAME, own_name);

    // Keyed by pid, so the lines are expected in ascending pid order even if the numbers wrapped
    // around between two forks.
    std::map<pid_t, std::string> expected = {
        {minicom.pid(), "WARN: Found minicom attached to " + node("tbus0/console") + ", terminating\n"},
        {picocom.pid(), "WARN: Found picocom attached to " + node("tbus0/boot") + ", " +
                            node("tbus1/console") + ", terminating\n"},
        {screen.pid(), "WARN: Found SCREEN attached to " + node("tbus12/console") + ", terminating\n"},
        {cu.pid(), "WARN: Found cu attached to " + node("tbus5/console") + ", terminating\n"},
    };
    std::string lines = kSearching;
    for (const auto& [pid, line] : expected) lines += line;
    EXPECT_EQ(out.text(), lines);
    // Until ended_by collects them, the ended holders are zombies of this process. The expected
    // text has no SIGKILL line, so the cleanup has to count a zombie as exited.
    EXPECT_EQ(minicom.ended_by(), SIGTERM);
    EXPECT_EQ(picocom.ended_by(), SIGTERM);
    EXPECT_EQ(screen.ended_by(), SIGTERM);
    EXPECT_EQ(cu.ended_by(), SIGTERM);
    EXPECT_EQ(other_nodes.ended_by(), 0);
    EXPECT_EQ(other_tool.ended_by(), 0);
    EXPECT_EQ(longer_name.ended_by(), 0);
}

TEST_F(SerialConsoleCleanup, AToolThatIgnoresSigtermIsKilled) {
    Holder stubborn("picocom", {node("tbus0/console")}, true);
    // This holder uses up the whole wait after SIGTERM, so that wait is cut to 0.3.
    set_termination_waits_for_tests(0.3, 5);
    CapturedStdout out;
    clear_up_procesess();
    EXPECT_EQ(out.text(), kSearching + "WARN: Found picocom attached to " + node("tbus0/console") +
                              ", terminating\nWARN: picocom did not exit after SIGTERM; sending SIGKILL\n");
    EXPECT_EQ(stubborn.ended_by(), SIGKILL);
}

TEST_F(SerialConsoleCleanup, AProcessThatIsNotTheOneSeenIsNeverSignalled) {
    Holder holder("minicom", {node("tbus0/console")});
    CapturedStdout out;
    // Its id with another start time: the process the table showed has gone and the id was taken over.
    _terminate_process({holder.pid(), 1}, "minicom");
    // Once the child is reaped its pid has no process behind it. _exit keeps the child from
    // running the test program's exit handlers and flushing its buffers a second time.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    _terminate_process({gone, 1}, "minicom");
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(holder.ended_by(), 0);
    EXPECT_EQ(_process_tbus_fds(gone), std::vector<std::string>{});
}

TEST_F(SerialConsoleCleanup, AToolThatEndedAfterTheListingLeavesNoFurtherMessage) {
    // The table of a seam root lists a process that has ended by the time its signal would go.
    std::optional<Holder> ended;
    ended.emplace("sleeper", std::vector<std::string>{});
    const pid_t pid = ended->pid();
    // Read while the process still runs, so the copied table carries the true start time of this
    // pid.
    const std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(testing::stops_running(pid)) << testing::state_text(pid);
    const fs::path proc = dir.path() / "proc";
    fs::create_directories(proc / std::to_string(pid) / "fd");
    std::ofstream(proc / std::to_string(pid) / "comm") << "minicom\n";
    std::ofstream(proc / std::to_string(pid) / "stat") << stat;
    // The link's target need not exist, because only its text matters.
    fs::create_symlink(node("tbus0/console") + " (deleted)", proc / std::to_string(pid) / "fd" / "3");
    set_proc_root_for_tests(proc.string());

    CapturedStdout out;
    clear_up_procesess();
    EXPECT_EQ(out.text(),
              kSearching + "WARN: Found minicom attached to " + node("tbus0/console") + ", terminating\n");
}

}  // namespace
}  // namespace kora_installer::utils::installation
