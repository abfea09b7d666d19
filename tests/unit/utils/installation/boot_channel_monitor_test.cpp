#include "kora_installer/utils/installation/boot_channel_monitor.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/device/boot_channel.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/installation/install_progress.hpp"
#include "kora_installer/utils/installation/install_thread.hpp"
#include "kora_installer/utils/installation/install_timings.hpp"
#include "support/file_text.hpp"
#include "support/run_log_dir.hpp"
#include "support/temp_dir.hpp"

namespace kora_installer::utils::installation {
namespace {

namespace fs = std::filesystem;
using device::VTDevice;

const std::string kStale =
    "DEV_NAME    pcie-0000:03:00.2\nUP_TIME     4242(s)\n---------------------------------------\n"
    "             Log Messages\n---------------------------------------\nINFO: DPU is ready\n";

// A drain of a channel that kept its log, whose reads showed `text`.
MiscDrain kept(const std::string& text) {
    return {.cleared = false, .texts = {text, text}};
}

// Tells when a reader of a file has closed it again: the monitor has taken a read of the channel.
class ReadWatch {
  public:
    explicit ReadWatch(const fs::path& path) : fd_(::inotify_init1(IN_CLOEXEC)) {
        ::inotify_add_watch(fd_, path.c_str(), IN_CLOSE_NOWRITE);
    }
    ~ReadWatch() { ::close(fd_); }
    ReadWatch(const ReadWatch&) = delete;
    ReadWatch& operator=(const ReadWatch&) = delete;

    // Waits for the next read, 10 s at most.
    bool wait_for_one() const {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, 10000) != 1) return false;
        alignas(inotify_event) char events[4096];
        return ::read(fd_, events, sizeof events) > 0;
    }

  private:
    int fd_;
};

class MonitorTest : public ::testing::Test {
  protected:
    MonitorTest() {
        device::set_tbus_device_dir_for_tests(dev.path().string());
        fs::create_directories(dev.path() / "tbus0");
        write_misc(kStale);
        InstallTimings fast;
        fast.monitor_poll = 0.02;
        set_install_timings_for_tests(fast);
        card->set_tbus_device("tbus0");
        card->set_mode("DPU");
    }
    ~MonitorTest() override {
        device::set_tbus_device_dir_for_tests("/dev");
        set_install_timings_for_tests({});
    }

    void write_misc(const std::string& text) { std::ofstream(dev.path() / "tbus0" / "misc") << text; }

    std::vector<std::string> misc_logs() const {
        std::vector<std::string> texts;
        for (const auto& entry : fs::directory_iterator(fs::path(logs.path()) / "VT_0000_03_00.0_logs"))
            if (entry.path().filename().string().starts_with("VT_0000_03_00.0_cat_tbus_misc_cmd_"))
                texts.push_back(testing::read_file(entry.path()));
        return texts;
    }

    testing::TempDir dev;
    testing::RunLogDir logs;
    device::VTDevicePtr card = std::make_shared<VTDevice>("0000:03:00.0", "vt3");
    InstallProgress progress{{card}};
};

TEST_F(MonitorTest, AStaleReadyLineDoesNotCountButANewOneDoesAndStopsTheTool) {
    const auto start = std::chrono::steady_clock::now();
    std::thread card_boots([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        write_misc(kStale + "BMC firmware was updated to: 25.10-1\nINFO: DPU is ready\n");
    });
    card->set_legacy_value("post_install_bmc_running_version", "");
    const bool ready = verify_device(*card, &progress, 60, false, false, std::nullopt, kept(kStale));
    card_boots.join();
    EXPECT_TRUE(ready);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    const ProgressEntry entry = progress.snapshot(*card);
    EXPECT_TRUE(entry.monitor_done && entry.ready && entry.ready_found_in_misc_log);
    EXPECT_EQ(entry.reason, "Success");
    EXPECT_EQ(card->get_legacy_value("post_install_bmc_running_version"), "25.10-1");
    EXPECT_FALSE(card->dpu_ready());  // the pipeline sets it once every thread has ended
    ASSERT_EQ(misc_logs().size(), 1u);
    EXPECT_TRUE(misc_logs()[0].ends_with("was updated to: 25.10-1\n\n[SUCCESS: Expected status found]"))
        << misc_logs()[0];
}

const std::string kHeader =
    "DEV_NAME    pcie-0000:03:00.2\nUP_TIME     4242(s)\n---------------------------------------\n"
    "             Log Messages\n---------------------------------------\n";

// The card's log repeats what the drain read, ready line and all (the same bundle installed again): after a
// clear that took effect it is all new, and the card is ready at the first read; on a channel that kept its
// log it cannot be told from the old one.
TEST_F(MonitorTest, AfterAClearThatTookEffectALogThatRepeatsTheDrainedOneIsNew) {
    for (const bool cleared : {true, false}) {
        SCOPED_TRACE(cleared ? "cleared" : "kept");
        InstallProgress table({card});
        const MiscDrain drain =
            cleared ? MiscDrain{.cleared = true, .texts = {kStale, kHeader}} : kept(kStale);
        EXPECT_EQ(verify_device(*card, &table, 0.2, false, false, std::nullopt, drain), cleared);
        EXPECT_EQ(table.snapshot(*card).reason,
                  cleared ? "Success" : "Device verification timed out - DPU did not become ready");
    }
}

// No reset, and a channel that keeps only its last three lines: over many reads the card's lines push
// every drained one out, the old ready line first, and the new ready line comes in as the last drained
// line drops out. Each read is held against the drain, so the card is seen ready then, and not before.
TEST_F(MonitorTest, ARingThatRotatesPastTheDrainedLinesIsSeenReadyOnlyAtItsNewReadyLine) {
    const std::string drained = kHeader + "INFO: DPU is ready\nINFO: oob_net0 up\nINFO: heartbeat\n";
    write_misc(drained);
    std::atomic<bool> ready_written{false};
    std::thread card_upgrades([&] {
        std::vector<std::string> ring{"INFO: DPU is ready", "INFO: oob_net0 up", "INFO: heartbeat"};
        for (const std::string line : {"INFO: upgrade 1/3", "INFO: upgrade 2/3", "INFO: upgrade 3/3",
                                       "INFO: heartbeat", "INFO: DPU is ready"}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            ring.erase(ring.begin());
            ring.push_back(line);
            if (line == "INFO: DPU is ready") ready_written = true;
            write_misc(kHeader + core::join(ring, "\n") + "\n");
        }
    });
    const bool ready = verify_device(*card, &progress, 60, false, false, std::nullopt, kept(drained));
    const bool seen_after_the_new_line = ready_written;
    card_upgrades.join();
    EXPECT_TRUE(ready);
    EXPECT_TRUE(seen_after_the_new_line);
}

TEST_F(MonitorTest, TheBudgetCountsPollsAndTheTimeOutLineNamesTheGivenLimit) {
    EXPECT_FALSE(verify_device(*card, &progress, 0.1, false, false, std::nullopt, kept(kStale)));
    const ProgressEntry entry = progress.snapshot(*card);
    EXPECT_TRUE(entry.monitor_done);
    EXPECT_FALSE(entry.ready);
    EXPECT_EQ(entry.reason, "Device verification timed out - DPU did not become ready");
    ASSERT_EQ(misc_logs().size(), 1u);
    const std::string log = misc_logs()[0];
    const std::string timeout_line =
        "[TIMEOUT: Device verification timed out after 0.1s - expected status 'DPU is ready' not found]";
    const auto at = log.find(timeout_line);
    ASSERT_NE(at, std::string::npos) << log;
    // On a loaded machine the last poll's read, cut at the end of the watch, may still be under way: the
    // final read then finds it so and says that after the status line.
    const std::string after = log.substr(at + timeout_line.size());
    EXPECT_TRUE(after.empty() || after.starts_with("\n[WARNING: Final misc read failed")) << log;
}

// The card writes its ready line after the watch's last poll: the read that closes the watch sees it, and
// the card is ready, not timed out.
TEST_F(MonitorTest, AReadyLineWrittenAfterTheLastPollIsSeenByTheReadThatClosesTheWatch) {
    InstallTimings one_poll;
    one_poll.monitor_poll = 2;
    set_install_timings_for_tests(one_poll);
    const ReadWatch reads(dev.path() / "tbus0" / "misc");
    std::thread card_boots([&] {
        EXPECT_TRUE(reads.wait_for_one());
        write_misc(kStale + "INFO: DPU is ready\n");
    });
    const bool ready = verify_device(*card, &progress, 3, false, false, std::nullopt, kept(kStale));
    card_boots.join();
    EXPECT_TRUE(ready);
    const ProgressEntry entry = progress.snapshot(*card);
    EXPECT_TRUE(entry.monitor_done && entry.ready);
    EXPECT_EQ(entry.reason, "Success");
    ASSERT_EQ(misc_logs().size(), 1u);
    EXPECT_TRUE(misc_logs()[0].ends_with("INFO: DPU is ready\n\n[SUCCESS: Expected status found]"))
        << misc_logs()[0];
}

TEST_F(MonitorTest, TheEntryStopsTheMonitor) {
    struct Case {
        ProgressEntry entry;
        bool ready;
        std::string status_line;
    };
    const std::vector<Case> cases{
        {{.monitor_done = true}, false, "[EARLY TERMINATION: Global timeout or external stop signal]"},
        {{.install_done = true, .ready_found_in_install_log = true},
         true,
         "[EARLY TERMINATION: Ready status confirmed in install log]"},
        {{.reason = "VTB installation failed with return code 3"},
         false,
         "[EARLY TERMINATION: Install failed - VTB installation failed with return code 3]"},
    };
    for (const auto& c : cases) {
        InstallProgress table({card});
        table.with_entry(*card, [&](ProgressEntry& entry) { return entry = c.entry, 0; });
        EXPECT_EQ(verify_device(*card, &table, 5, false, false, std::nullopt, kept(kStale)), c.ready);
        EXPECT_TRUE(table.snapshot(*card).monitor_done);
    }
    const auto texts = misc_logs();
    ASSERT_EQ(texts.size(), cases.size());
    for (const auto& c : cases)
        EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                                [&](const std::string& t) { return t.ends_with(c.status_line); }),
                  1)
            << c.status_line;
}

// A stalled node that honours O_NONBLOCK answers with EAGAIN: no text, and no empty buffer either.
TEST_F(MonitorTest, ANodeWithNothingToGiveYieldsNoTextAndTheFirstReadThatShowsTheLogStandsInForTheDrain) {
    fs::create_directories(dev.path() / "tbus1");
    const std::string fifo = (dev.path() / "tbus1" / "misc").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    const core::CommandResult stalled = read_tbus_misc("tbus1");
    ::close(writer);
    EXPECT_EQ(stalled.status, 1);
    EXPECT_NE(stalled.output.find("Resource temporarily unavailable"), std::string::npos) << stalled.output;

    // The drain read nothing: the stale line in the first text read is still stale.
    EXPECT_FALSE(verify_device(*card, &progress, 0.2, false, false, std::nullopt, {}));
    // Nor does a read that shows the log empty stand in for the drain: the log that comes back after it is
    // the stale one. The log comes back once the monitor has read it empty; the card then goes on writing
    // ready lines, so that a first read of the log taken late still has a new one after it.
    write_misc(kHeader);
    const ReadWatch reads(dev.path() / "tbus0" / "misc");
    std::atomic<bool> ready_written{false}, seen{false};
    std::thread card_boots([&] {
        EXPECT_TRUE(reads.wait_for_one());
        write_misc(kStale);
        std::string text = kStale;
        for (int line = 0; line < 300 && !seen; ++line) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ready_written = true;
            write_misc(text += "INFO: DPU is ready\n");
        }
    });
    InstallProgress table({card});
    EXPECT_TRUE(verify_device(*card, &table, 60, false, false, std::nullopt, {}));
    EXPECT_TRUE(ready_written);
    seen = true;
    card_boots.join();
}

// Each read of the channel may take its whole limit: a watch without a progress table (as after a tool's
// time-out) still ends at its budget on the clock, not after its count of polls, and its final read adds at
// most one more limit.
TEST_F(MonitorTest, AWatchOnAChannelThatHangsOrCrawlsEndsWithinItsBudgetPlusOneReadLimit) {
    InstallTimings timings;
    timings.monitor_poll = 0.25;
    timings.misc_read_limit = 0.5;
    set_install_timings_for_tests(timings);
    set_misc_reads_blocking_for_tests(true);
    const fs::path misc = dev.path() / "tbus0" / "misc";
    for (const bool answers : {false, true}) {
        SCOPED_TRACE(answers ? "a channel that answers each read after 0.4 s"
                             : "a channel that never answers");
        fs::remove(misc);
        ASSERT_EQ(::mkfifo(misc.c_str(), 0600), 0);
        // A blocking open of the node waits for a writer: none, or one that writes 0.4 s after each open.
        std::atomic<bool> stop{false};
        std::thread channel([&] {
            while (answers && !stop) {
                const int fd = ::open(misc.c_str(), O_WRONLY | O_CLOEXEC);
                if (fd < 0) break;
                if (!stop) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(400));
                    EXPECT_GT(::write(fd, "UP_TIME 3(s)\n", 13), 0);
                }
                ::close(fd);
            }
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(verify_device(*card, nullptr, 2.5, false, false, std::nullopt, kept(kStale)));
        // The budget and one read limit, with two seconds for a loaded machine: a watch that counted its
        // polls, each read taking its time, would take six and a half seconds or more.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000));
        if (!answers) {
            // The final read joins the read still stuck and says so, where "no answer within 0.5 seconds"
            // would claim a wait it did not make.
            const std::string final_read =
                "[WARNING: Final misc read failed with rc=124]: cat: " + misc.string() +
                ": still no answer (an earlier read of it has not ended)\n";
            const auto texts = misc_logs();
            EXPECT_EQ(texts.size(), 1u);
            EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const std::string& text) {
                return core::contains(text, final_read);
            }));
        }
        // Lets the writer and then a read still waiting in open() go.
        stop = true;
        if (const int fd = ::open(misc.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) ::close(fd);
        channel.join();
        if (const int fd = ::open(misc.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) ::close(fd);
    }
    set_misc_reads_blocking_for_tests(false);
    const auto texts = misc_logs();
    EXPECT_EQ(
        std::count_if(texts.begin(), texts.end(),
                      [](const std::string& text) {
                          return core::contains(
                              text,
                              "[TIMEOUT: Device verification timed out after 2.5s - expected status 'DPU "
                              "is ready' not found]");
                      }),
        2);
}

TEST_F(MonitorTest, AChannelNameThatIsNoTbusNameIsNeverRead) {
    card->set_tbus_device("tbus0/../tbus0");
    EXPECT_TRUE(flash_tbus_misc(*card).texts.empty());
    write_misc("INFO: DPU is ready\n");
    EXPECT_FALSE(verify_device(*card, nullptr, 0.1));
}

TEST_F(MonitorTest, TheInstallLogFallbackReadsTheCardsSavedToolOutput) {
    const fs::path folder = fs::path(logs.path()) / "VT_0000_03_00.0_logs";
    EXPECT_FALSE(check_vtb_install_log_for_ready_status(*card));
    fs::create_directories(folder);
    std::ofstream(folder / "VT_0000_03_00.0_vtb_install_output_20260101_000000.log")
        << "Command: vtb-install\n\n[SUCCESS: Process terminated early - device ready status confirmed by "
           "misc "
           "monitoring]";
    EXPECT_FALSE(check_vtb_install_log_for_ready_status(*card));
    EXPECT_FALSE(check_vtb_install_log_for_ready_status(*card, false, true, 1));
    std::ofstream(folder / "VT_0000_03_00.0_vtb_install_output_20260101_000000.log", std::ios::app)
        << "\nstep 9: DPU is ready (after 10 s)\nLive Patch NIC Firmware reset done\n";
    EXPECT_TRUE(check_vtb_install_log_for_ready_status(*card));
    EXPECT_TRUE(check_vtb_install_log_for_ready_status(*card, true, false, 1));
    EXPECT_FALSE(check_vtb_install_log_for_ready_status(*card, true, false, 0));
}

}  // namespace
}  // namespace kora_installer::utils::installation
