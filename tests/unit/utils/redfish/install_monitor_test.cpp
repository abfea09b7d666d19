// The installation monitor against the mock BMC's boot timeline: every BootProgress state of an install
// as the ISO flow sees it with its eject decision, the ways a run ends, the tolerated read failures and
// the console capture.
#include "kora_installer/utils/redfish/install_monitor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "kora_installer/utils/redfish/constants.hpp"
#include "kora_installer/utils/redfish/eject_strategy.hpp"
#include "kora_installer/utils/redfish/exceptions.hpp"
#include "support/captured_stdout.hpp"
#include "support/redfish_test_support.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kora_installer::utils::redfish {
namespace {

using kora_installer::testing::CapturedStdout;
using kora_installer::testing::mock_client;
using kora_installer::testing::RedfishLogCapture;
using kora_installer::testing::RequestWindow;
using kora_installer::testing::ScopedEnv;
using kora_installer::testing::TempDir;
using nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The resource path behind the id "Card1-SoC" that the tests hand to follow(). The fault rules and
// the expected request lines are built from it, so the two spellings have to stay in step.
const std::string kSystem = "/redfish/v1/Systems/Card1-SoC";

// Gives each test its own client on the suite's mock BMC. The reset isn't part of the set-up: a
// test calls arm_reset() itself, after it has laid any timeline of its own and at the point where
// the boot is to begin.
class MonitorAgainstMock : public kora_installer::testing::MockBmcSuite {
  protected:
    // The base set-up runs first, before bmc_ is dereferenced to build the client.
    void SetUp() override {
        MockBmcSuite::SetUp();
        client_ = mock_client(*bmc_);
    }
    // The Arm reset that starts the mock's boot timeline.
    void arm_reset() {
        client_->post("/redfish/v1/Chassis/Card1/Actions/Oem/ZorvexChassis.Reset",
                      Json{{"ResetType", "ArmReset"}}, {204});
    }
    // Replaces the mock's boot phases with a JSON array of objects such as {"LastState":
    // "OSRunning"}. It is called before arm_reset(), which sets the timeline going.
    void timeline(const json& phases) { bmc_->set_knobs(json{{"boot", {{"timeline", phases}}}}); }

    std::unique_ptr<RedfishClient> client_;
};

// Wires follow() to an EjectStrategy as an install would: states go in through on_boot_progress,
// the decision comes out in on_poll, and the stop event carries it back to the loop. With
// terminate_on_osrunning false, OSRunning alone doesn't end the run, and the 60 s budget turns a
// decision that never comes into a TaskTimeout instead of a hang.
TEST_F(MonitorAgainstMock, FollowsEveryStateUntilTheEjectDecisionStopsIt) {
    arm_reset();
    StopEvent stop;
    EjectStrategy strategy(EjectMode::OSRUNNING_STABLE, 0.0);
    std::vector<std::string> states;
    std::vector<std::string> codes;
    int ejects = 0;
    RedfishLogCapture log;
    const auto last =
        follow(*client_, "Card1-SoC",
               {.poll_s = 0.0,
                .stop_event = &stop,
                .on_boot_progress =
                    [&](const std::string& state) {
                        states.push_back(state);
                        strategy.on_boot_progress(state);
                    },
                .on_post_code = [&](const Json& entry) { codes.push_back(entry.value("Id", "")); },
                .on_poll =
                    [&] {
                        // on_poll comes after the state callback of the same cycle, so the
                        // strategy has already seen the newest state. Setting the stop here ends
                        // the loop before another poll, which is why ejects stays at 1.
                        if (strategy.should_eject_now()) {
                            ++ejects;
                            stop.set();
                        }
                    },
                .max_wall_s = 60.0,
                .terminate_on_osrunning = false});
    EXPECT_EQ(last, "OSRunning");
    EXPECT_EQ(ejects, 1);
    // OSRunning appears three times: left over from before the reset, then once at the end of each
    // of the two boots. A decision at the first or second one would have stopped the run and cut
    // the list short there, so this also pins the eject to the third.
    EXPECT_THAT(states, ElementsAre("OSRunning", "PrimaryProcessorInitializationStarted",
                                    "SecondaryProcessorInitializationStarted", "PCIResourceConfigStarted",
                                    "SystemHardwareInitializationComplete", "OSBootStarted", "OSRunning",
                                    "SystemHardwareInitializationComplete", "OSBootStarted", "OSRunning"));
    // The old boot's codes first, then each new boot from its first entry; each code once.
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), "B1-0");
    EXPECT_THAT(codes, Contains("B2-0"));
    EXPECT_THAT(codes, Contains("B3-0"));
    // A set drops duplicates, so equal sizes mean that no code was reported twice.
    std::set<std::string> unique(codes.begin(), codes.end());
    EXPECT_EQ(unique.size(), codes.size());
    EXPECT_THAT(
        log.lines_of(INSTALL_MONITOR_LOGGER),
        Contains(
            "DEBUG kora_installer.utils.redfish.install_monitor: BootProgress.LastState = OSBootStarted"));
    EXPECT_THAT(log.lines_of(INSTALL_MONITOR_LOGGER), Contains(HasSubstr("PostCode B2-0: Boot Count: 2;")));
}

// Covers the two shortest runs: no cycle at all, and exactly one. The window opens after the reset
// so that the POST doesn't show up among the requests.
TEST_F(MonitorAgainstMock, EndsAtOsRunningOrWhenAlreadyStopped) {
    arm_reset();
    StopEvent stop;
    stop.set();
    RequestWindow window(*bmc_);
    int calls = 0;
    // The stop is looked at before the first read, so no request goes out and the returned last
    // state is still the empty string.
    EXPECT_EQ(follow(*client_, "Card1-SoC", {.stop_event = &stop, .on_poll = [&] { ++calls; }}), "");
    EXPECT_THAT(window.requests(), IsEmpty());

    // The stale OSRunning of the first poll ends a run asked to stop there, after that cycle's codes.
    std::vector<std::string> order;
    // No stop event and no terminate_on_osrunning are given, so this also pins the default: the
    // run ends at the first OSRunning.
    EXPECT_EQ(follow(*client_, "Card1-SoC",
                     {.on_boot_progress = [&](const std::string& s) { order.push_back("state " + s); },
                      .on_post_code =
                          [&](const Json&) {
                              // Folds a run of post-code callbacks into one "codes" entry, so the
                              // expected order doesn't depend on how many codes the mock holds.
                              if (order.empty() || order.back() != "codes") order.push_back("codes");
                          },
                      .on_poll = [&] { order.push_back("poll"); }}),
              "OSRunning");
    EXPECT_THAT(order, ElementsAre("state OSRunning", "codes", "poll"));
    // One cycle costs two GETs, the system first and then the POST codes. The window also spans
    // the stopped run above, which adds nothing to it.
    EXPECT_THAT(window.lines(),
                ElementsAre("GET " + kSystem, "GET " + kSystem + "/LogServices/PostCodes/Entries"));
}

// The state is OSRunning from start to end, so the strategy never sees it leave and return, and
// on_poll checks that it refuses to eject in each cycle. Only the wall-clock budget is left to end
// the run.
TEST_F(MonitorAgainstMock, AnOsRunningThatNeverLeavesRunsOutOfBudget) {
    timeline(json::array({{{"LastState", "OSRunning"}}}));
    arm_reset();
    EjectStrategy strategy(EjectMode::OSRUNNING_STABLE, 0.0);
    // A steady clock, so that a change of the system time during the test can't disturb the
    // measured span.
    const auto start = std::chrono::steady_clock::now();
    try {
        follow(*client_, "Card1-SoC",
               {.poll_s = 0.05,
                .on_boot_progress = [&](const std::string& s) { strategy.on_boot_progress(s); },
                .on_poll = [&] { EXPECT_FALSE(strategy.should_eject_now()); },
                .max_wall_s = 1.0,
                .terminate_on_osrunning = false});
        // Reached only if follow() returns normally. FAIL() also leaves the test, so the second
        // half doesn't run in that case.
        FAIL() << "the budget did not end the run";
    } catch (const TaskTimeout& timeout) {
        EXPECT_STREQ(timeout.what(),
                     "install monitoring exceeded its 1s wall-clock budget without completing "
                     "(last BootProgress='OSRunning')");
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The lower bound shows that the budget isn't cut short; the upper one leaves a slow machine
    // four seconds of slack.
    EXPECT_GE(elapsed, 1.0);
    EXPECT_LT(elapsed, 5.0);

    // A stop set in the cycle in which the budget expires ends the run normally.
    StopEvent stop;
    // The callback sleeps 30 ms against a budget of 10 ms, so the time is already up when the stop
    // is set. Getting "OSRunning" back instead of a TaskTimeout shows that the stop is checked
    // ahead of the budget.
    EXPECT_EQ(follow(*client_, "Card1-SoC",
                     {.poll_s = 0.0,
                      .stop_event = &stop,
                      .on_poll =
                          [&] {
                              std::this_thread::sleep_for(std::chrono::milliseconds(30));
                              stop.set();
                          },
                      .max_wall_s = 0.01,
                      .terminate_on_osrunning = false}),
              "OSRunning");
}

// Separates what follow() rides out from what it passes on: a failed GET is logged and tried again
// at the next poll, while a reply that can't be parsed or an exception from a callback leaves the
// loop.
TEST_F(MonitorAgainstMock, ReadFailuresAreWarningsButBadBodiesAndCallbacksEndTheRun) {
    arm_reset();
    // The first rule has no "times" and so fails every read of the system. The second fails a
    // single PostCodes read, and later polls get their codes.
    bmc_->set_knobs(json{
        {"faults",
         json::array({{{"method", "GET"}, {"path", kSystem}, {"status", 503}},
                      {{"method", "GET"}, {"path_regex", "PostCodes"}, {"status", 401}, {"times", 1}}})}});
    RedfishLogCapture log;
    StopEvent stop;
    int polls = 0;
    int codes = 0;
    const auto last =
        follow(*client_, "Card1-SoC",
               {.poll_s = 0.0,
                .stop_event = &stop,
                .on_boot_progress = [&](const std::string&) { ADD_FAILURE() << "a state was reported"; },
                .on_post_code = [&](const Json&) { ++codes; },
                .on_poll =
                    [&] {
                        // With no state ever read, OSRunning can't end the run, so the third poll
                        // does.
                        if (++polls == 3) stop.set();
                    }});
    EXPECT_EQ(last, "");
    EXPECT_GT(codes, 0);
    const auto lines = log.lines_of(INSTALL_MONITOR_LOGGER);
    // Three polls give three warnings. rfind(text, 0) == 0 tests for a prefix, and the 503 is
    // worded as a BMC that couldn't be reached.
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& l) {
                          return l.rfind(
                                     "WARNING kora_installer.utils.redfish.install_monitor: BootProgress GET "
                                     "failed: could not reach BMC",
                                     0) == 0 &&
                                 l.find(" \u2014 retrying after poll") != std::string::npos;
                      }),
        3);
    EXPECT_THAT(lines, Contains(HasSubstr(
                           "WARNING kora_installer.utils.redfish.install_monitor: PostCodes GET failed: "
                           "authentication failed (HTTP 401)")));

    // The status is 200, so the request itself succeeds and only the body is bad. That isn't
    // retried.
    bmc_->set_knobs(
        json{{"faults",
              json::array({{{"method", "GET"}, {"path", kSystem}, {"status", 200}, {"text", "<html>"}}})}});
    EXPECT_THROW(follow(*client_, "Card1-SoC", {.poll_s = 0.0}), RedfishResponseError);
    // Clears the faults, so that the next run gets a real state and reaches the throwing callback.
    bmc_->set_knobs(json{{"faults", json::array()}});
    EXPECT_THROW(follow(*client_, "Card1-SoC",
                        {.poll_s = 0.0,
                         .on_boot_progress = [](const std::string&) { throw std::runtime_error("cb"); }}),
                 std::runtime_error);
}

// The refusals come first and share one request window, which shows that credentials and tool are
// checked before the BMC is contacted. The second half runs a real capture with a fake ipmitool.
TEST_F(MonitorAgainstMock, TheConsoleCaptureNeedsItsCredentialsAndStopsWithTheRun) {
    RequestWindow window(*bmc_);
    EXPECT_THROW(follow(*client_, "Card1-SoC",
                        {.ipmi = true, .ipmi_host = "127.0.0.1", .ipmi_user = "admin", .ipmi_password = ""}),
                 std::invalid_argument);
    TempDir dir;
    {
        // PATH holds only an empty directory, so no ipmitool can be found. The braces limit this
        // to one call, because the PATH built further down extends the current one.
        ScopedEnv bare("PATH", dir.path().string());
        EXPECT_THROW(
            follow(*client_, "Card1-SoC",
                   {.ipmi = true, .ipmi_host = "127.0.0.1", .ipmi_user = "admin", .ipmi_password = "pw"}),
            IPMIError);
    }
    EXPECT_THAT(window.requests(), IsEmpty());

    const std::string fakes = std::string(KORA_SOURCE_DIR) + "/tests/fakes/ipmi";
    // The fakes come first and so shadow an installed ipmitool. The fallback is needed because
    // getenv returns null for an unset variable, and a null pointer must not be appended to a
    // string.
    ScopedEnv path("PATH", fakes + ":" + (::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin"));
    const auto console = dir.path() / "console.bin";
    // The unnamed stream is closed at the end of this statement, so the text is on disk before the
    // fake tool is started.
    std::ofstream(console) << "UEFI console line\r\n";
    ScopedEnv output("FAKE_IPMITOOL_OUTPUT", console.string());
    ScopedEnv calls("FAKE_IPMITOOL_LOG", (dir.path() / "calls.jsonl").string());
    // The test doesn't create the "sol" directory; the capture has to do so.
    const auto capture = dir.path() / "sol" / "console.log";
    CapturedStdout out;
    arm_reset();
    EXPECT_EQ(follow(*client_, "Card1-SoC",
                     {.ipmi = true,
                      .ipmi_host = "127.0.0.1",
                      .ipmi_user = "admin",
                      .ipmi_password = "pw",
                      .out_path = capture.string(),
                      .on_poll = [&] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }}),
              "OSRunning");
    std::stringstream captured;
    captured << std::ifstream(capture).rdbuf();
    EXPECT_THAT(captured.str(), HasSubstr("UEFI console line"));
    std::stringstream called;
    called << std::ifstream(dir.path() / "calls.jsonl").rdbuf();
    EXPECT_THAT(called.str(), HasSubstr("activate"));
}

}  // namespace
}  // namespace kora_installer::utils::redfish
