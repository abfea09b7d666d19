// The serial-over-LAN capture with a stand-in ipmitool (tests/fakes/ipmi/ipmitool): the argument vector
// and environment, the line copy to both sinks, the orderly end and the scoped deactivations.
#include "kora_installer/utils/redfish/ipmi_sol.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "kora_installer/utils/redfish/exceptions.hpp"
#include "support/file_text.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kora_installer::utils::redfish {
namespace {

using kora_installer::testing::ScopedEnv;
using kora_installer::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Directory of the scripted ipmitool, found from the source root so that the tests do not depend
// on the working directory. The fixture puts it first on PATH and the tests steer the tool through
// FAKE_IPMITOOL_ variables. What a session did is then read from three places: the text in a Sink,
// the capture file, and the call log the tool writes.
const std::string kFakeDir = std::string(KORA_SOURCE_DIR) + "/tests/fakes/ipmi";

// Collects what the capture writes to its output, from the copying thread.
class Sink {
  public:
    // The returned function keeps a pointer to this Sink, so the Sink must outlive the capture
    // that calls it. That is why tests declare the Sink before the IPMISOL. The text is copied
    // during the call.
    std::function<void(std::string_view)> writer() {
        return [this](std::string_view text) {
            std::lock_guard lock(mutex_);
            text_ += text;
        };
    }
    // Returns a copy made under the lock, so a caller can search it while the copying thread goes
    // on appending.
    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    // Polls every 10 ms and takes the lock only while text() copies, so the writer is not held up
    // between looks. The text is looked at before the clock, so a needle already present gives
    // true even with no time left.
    bool wait_for(std::string_view needle, double seconds = 10) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (text().find(needle) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

  private:
    mutable std::mutex mutex_;
    std::string text_;
};

class IpmiSol : public ::testing::Test {
  protected:
    // Reads PATH before it is replaced: "/usr/bin" becomes kFakeDir + ":/usr/bin". With PATH
    // unset, a plain system path follows the directory instead.
    IpmiSol() : path_("PATH", kFakeDir + ":" + (::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin")) {}

    std::string calls_path() const { return (dir_.path() / "calls.jsonl").string(); }
    // Parses one JSON document per line. A log that was never created gives an empty vector, which
    // is how a test sees that no tool ran; a malformed line throws.
    std::vector<nlohmann::json> calls() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(calls_path());
        for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
        return out;
    }
    std::vector<std::string> verbs() const {
        std::vector<std::string> out;
        // The verb is the last argument, as in "sol activate".
        for (const auto& call : calls()) out.push_back(call["argv"].back().get<std::string>());
        return out;
    }
    // What "sol activate" writes first.
    void console(const std::string& bytes) {
        const auto path = dir_.path() / "console.bin";
        // The stream is a temporary, closed at the end of the statement, so the bytes are in the
        // file before a tool is started.
        std::ofstream(path, std::ios::binary) << bytes;
        console_.emplace("FAKE_IPMITOOL_OUTPUT", path.string());
    }
    SolOptions options(Sink& sink, std::optional<std::string> out_path = std::nullopt) {
        // term_wait_s is short so that a tool ignoring SIGTERM is soon killed; the stop test uses
        // the same 0.3 s as its lower bound.
        return {std::move(out_path),
                sink.writer(),
                {.deactivate_s = 10, .term_wait_s = 0.3, .kill_wait_s = 2, .join_s = 2}};
    }

    // Declared first because the initializer of log_ calls calls_path(), which needs the directory
    // to exist. Members are destroyed in reverse, so the variables are restored before the
    // directory goes.
    TempDir dir_;
    ScopedEnv path_;
    ScopedEnv log_{"FAKE_IPMITOOL_LOG", calls_path()};
    std::optional<ScopedEnv> console_;
};

TEST_F(IpmiSol, ArgumentVectorAndEnvironment) {
    // The password has no place in the vector: -E makes ipmitool take it from the environment.
    const auto cmd = build_ipmitool_cmd("10.0.0.9", "admin", "activate");
    EXPECT_THAT(cmd, ElementsAre(kFakeDir + "/ipmitool", "-I", "lanplus", "-H", "10.0.0.9", "-U", "admin",
                                 "-E", "sol", "activate"));
    // The "=" inside the password must survive in the value. A count of one rules out a second
    // entry, and the getenv below shows that the test's own environment was left alone.
    const auto env = ipmitool_env("s3cr=t");
    EXPECT_EQ(std::count(env.begin(), env.end(), "IPMITOOL_PASSWORD=s3cr=t"), 1);
    EXPECT_EQ(::getenv("IPMITOOL_PASSWORD"), nullptr);

    ScopedEnv end("FAKE_IPMITOOL_END", "exit");
    Sink sink;
    IPMISOL sol("10.0.0.9", "admin", "s3cr=t", options(sink));
    // Nobody calls stop() here, so this returns only because the tool ends by itself.
    sol.run_until_stopped();
    const auto seen = calls();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["argv"].size(), 9u);  // the tool's own path is the tenth element
    // Searching the dumped array covers all the arguments at once, and the short needle also
    // catches a cut-off password.
    EXPECT_THAT(seen[0]["argv"].dump(), Not(HasSubstr("s3cr")));
    EXPECT_EQ(seen[0]["password"], "s3cr=t");
    EXPECT_EQ(seen[0]["own_group"], true);
}

TEST_F(IpmiSol, WithoutIpmitoolNothingStarts) {
    TempDir empty;
    // Replaces PATH instead of extending it, which hides both the scripted tool and any installed
    // one.
    ScopedEnv bare("PATH", empty.path().string());
    const std::string message =
        "ipmitool binary not found on PATH. Install ipmitool to use IPMI SOL (e.g. `sudo dnf install "
        "ipmitool` or "
        "`sudo apt install ipmitool`).";
    Sink sink;
    // Construction must succeed without the tool; the lookup fails only in start().
    IPMISOL sol("bmc", "admin", "pw", options(sink));
    try {
        sol.start();
        FAIL() << "started without ipmitool";
    } catch (const IPMIError& error) {
        EXPECT_EQ(error.what(), message);
    }
    EXPECT_EQ(sol.pid(), std::nullopt);
    bool ran = false;
    // A missing binary stops the scope before its body, unlike a deactivation that runs and fails,
    // which the scope tolerates.
    EXPECT_THROW(sol.scoped([&](IPMISOL&) { ran = true; }), IPMIError);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(calls().empty());
}

TEST_F(IpmiSol, LinesReachTheOutputAndTheCaptureFile) {
    const auto console = dir_.path() / "console.bin";
    // Covers the line endings and bad bytes: "\r\n" and a lone "\r" both become "\n", and the byte
    // 0xff, which is not valid UTF-8, becomes U+FFFD. "no end" has no newline, so the tool's
    // stderr text follows it directly on the same line.
    std::ofstream(console, std::ios::binary) << "boot\r\nstage two\rprompt> \xff\n"
                                             << "no end";
    ScopedEnv output("FAKE_IPMITOOL_OUTPUT", console.string());
    ScopedEnv error("FAKE_IPMITOOL_STDERR", "Info: SOL session closed by BMC\r\n");
    ScopedEnv end("FAKE_IPMITOOL_END", "exit");
    // Neither "logs" nor "bmc" exists yet, so the capture has to create the parent directories.
    const auto capture = dir_.path() / "logs" / "bmc" / "sol.log";
    const std::string expected = "boot\nstage two\nprompt> \ufffd\nno endInfo: SOL session closed by BMC\n";

    Sink sink;
    IPMISOL("bmc", "admin", "pw", options(sink, capture.string())).run_until_stopped();
    EXPECT_EQ(sink.text(), expected);
    EXPECT_EQ(kora_installer::testing::read_file(capture), expected);

    // A capture file that exists keeps what it holds and ends up owner-only.
    ::chmod(capture.c_str(), 0644);
    // The variables set above still apply, so the second run writes the expected text again along
    // with 20000 further lines.
    ScopedEnv bulk("FAKE_IPMITOOL_LINES", "20000");
    Sink second;
    IPMISOL("bmc", "admin", "pw", options(second, capture.string())).run_until_stopped();
    struct stat info {};
    ASSERT_EQ(::stat(capture.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const auto text = kora_installer::testing::read_file(capture);
    EXPECT_EQ(text.substr(0, expected.size()), expected);
    // Two runs of the expected text plus 20000 lines of 100 bytes, or 2000000 bytes. An exact size
    // shows that no line was lost or written twice.
    EXPECT_EQ(text.size(), 2 * expected.size() + 20000 * 100);
    EXPECT_THAT(text, HasSubstr("00019999 xxx"));
}

TEST_F(IpmiSol, ACaptureFileThatCannotBeOpenedNamesItsCauseOnce) {
    ScopedEnv end("FAKE_IPMITOOL_END", "exit");
    const std::string directory = dir_.path().string();
    Sink sink;
    IPMISOL sol("bmc", "admin", "pw", options(sink, directory));
    try {
        sol.start();
        FAIL() << "a directory taken as the capture file";
    } catch (const std::system_error& error) {
        // std::system_error usually appends the system's text to its message, so the exact
        // comparison would catch the cause appearing twice.
        EXPECT_EQ(error.what(), "[Errno 21] Is a directory: '" + directory + "'");
    }
    // Stopping after a failed start must not throw.
    sol.stop();
}

TEST_F(IpmiSol, StopEndsAToolThatIgnoresTerminateAndCopiesNothingAfterIt) {
    console("ready\n");
    {
        ScopedEnv stubborn("FAKE_IPMITOOL_ON_TERM", "ignore");
        Sink sink;
        IPMISOL sol("bmc", "admin", "pw", options(sink));
        sol.start();
        ASSERT_TRUE(sink.wait_for("ready\n"));
        // Kept aside because stop() clears the pid.
        const pid_t pid = *sol.pid();
        const auto start = std::chrono::steady_clock::now();
        sol.stop();
        const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A tool that ignores SIGTERM costs at least term_wait_s, 0.3 s. The upper bound lies
        // above that wait plus the 2 s kill wait.
        EXPECT_GE(elapsed, 0.3);
        EXPECT_LT(elapsed, 3.0);
        // Signal 0 only asks whether the process exists. An unreaped child would still count as
        // existing, so failure here means it was also waited for.
        EXPECT_NE(::kill(pid, 0), 0);
        EXPECT_EQ(sol.pid(), std::nullopt);
        sol.stop();
    }
    ScopedEnv late("FAKE_IPMITOOL_ON_TERM", "late");
    Sink sink;
    const auto capture = dir_.path() / "late.log";
    IPMISOL sol("bmc", "admin", "pw", options(sink, capture.string()));
    sol.start();
    ASSERT_TRUE(sink.wait_for("ready\n"));
    sol.stop();
    // Compared for equality and not for a substring, so a single byte copied after the stop would
    // fail the test.
    EXPECT_EQ(sink.text(), "ready\n");
    EXPECT_EQ(kora_installer::testing::read_file(capture), "ready\n");
}

TEST_F(IpmiSol, StopPutsBackTheTerminalTheToolChanged) {
    int master = -1;
    int slave = -1;
    // Terminal settings exist only on a terminal, and the test run may have none on its stdin, so
    // a pseudo-terminal takes its place.
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    const int saved_stdin = ::dup(STDIN_FILENO);
    ::dup2(slave, STDIN_FILENO);

    console("raw\n");
    ScopedEnv raw("FAKE_IPMITOOL_RAW", "1");
    Sink sink;
    IPMISOL sol("bmc", "admin", "pw", options(sink));
    sol.start();
    // Kept in a variable and asserted after the clean-up: a failing ASSERT returns at once and
    // would leave the whole test process with the pseudo-terminal as its stdin.
    const bool seen = sink.wait_for("raw\n");
    termios during{};
    ::tcgetattr(slave, &during);
    sol.stop();
    termios after{};
    ::tcgetattr(slave, &after);

    ::dup2(saved_stdin, STDIN_FILENO);
    ::close(saved_stdin);
    ::close(slave);
    ::close(master);
    ASSERT_TRUE(seen);
    EXPECT_NE(during.c_lflag, before.c_lflag);  // the tool did change it
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
}

TEST_F(IpmiSol, ScopedUseDeactivatesAroundTheSession) {
    console("ready\n");
    Sink sink;
    IPMISOL sol("bmc", "admin", "pw", options(sink));
    sol.scoped([&](IPMISOL& s) {
        EXPECT_EQ(s.pid(), std::nullopt);  // entering starts no session
        s.start();
        EXPECT_TRUE(sink.wait_for("ready"));
    });
    // The first deactivation comes from entering the scope and the last from leaving it; only the
    // middle call is the body's start().
    EXPECT_THAT(verbs(), ElementsAre("deactivate", "activate", "deactivate"));
    EXPECT_EQ(sol.pid(), std::nullopt);

    // A failing or hanging deactivation does not stop the scope; the body's own error passes on.
    for (const auto* mode : {"fail", "hang"}) {
        ScopedEnv deactivate("FAKE_IPMITOOL_DEACTIVATE", mode);
        Sink own;
        auto settings = options(own);
        // The hanging tool is waited for on entry and on exit, about 1 s in all with this limit.
        // The fixture's 10 s would take 20 s and break the bound of 8 s below.
        settings.timings.deactivate_s = 0.5;
        IPMISOL other("bmc", "admin", "pw", settings);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(other.scoped([&](IPMISOL& s) {
            s.start();
            // Makes sure a session is running when the body throws, so the scope has something to
            // end.
            own.wait_for("ready");
            throw std::runtime_error("monitor failed");
        }),
                     std::runtime_error);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 8.0)
            << mode;
    }
}

}  // namespace
}  // namespace kora_installer::utils::redfish
