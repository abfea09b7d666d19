// The PLDM staging driver against the mock BMC: the multipart push as the BMC receives it, the task
// wait, the verdict from the task's messages and the inventory, and the banner only for a staged
// package.
#include "kora_installer/utils/redfish/pldm_orchestrator.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "kora_installer/utils/redfish/exceptions.hpp"
#include "support/captured_stdout.hpp"
#include "support/redfish_test_support.hpp"
#include "support/temp_dir.hpp"

namespace kora_installer::utils::redfish {
namespace {

using kora_installer::testing::CapturedStdout;
using kora_installer::testing::mock_client;
using kora_installer::testing::RedfishLogCapture;
using kora_installer::testing::RequestWindow;
using kora_installer::testing::TempDir;
using nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr std::string_view kPush = "/redfish/v1/UpdateService/update-multipart";
constexpr std::string_view kFwInventory = "/redfish/v1/UpdateService/FirmwareInventory";
const std::string kNewBmc = "VT4-26.07-1";

// Shared setup for the driver tests. SetUp gives each test a client, a discovered inventory and a
// package file. driver() builds an orchestrator whose callbacks append to waits_ and percents_, so
// a test that calls driver() more than once sees the entries of every run in them.
class PldmAgainstMock : public kora_installer::testing::MockBmcSuite {
  protected:
    void SetUp() override {
        MockBmcSuite::SetUp();
        // The client has to exist first, because discovery sends its requests through it. These
        // requests go out before a test opens its RequestWindow, which is why the first line in a
        // window is the driver's own first request.
        client_ = mock_client(*bmc_);
        inventory_ = std::make_unique<Inventory>(discover(*client_));
        package_ = (dir_.path() / "fw_bundle.pldm").string();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a push reads it. The last part of its path is the filename expected in
        // the multipart body.
        std::ofstream(package_) << "PLDM package bytes";
    }

    // The driver with a waiter that keeps the driver's arguments but polls at once.
    PLDMOrchestrator driver(bool force = false, std::optional<PldmTargets> targets = std::nullopt,
                            bool complete = false, std::optional<double> timeout_s = std::nullopt) {
        // Both callbacks capture this, so the returned orchestrator must not be run after the
        // fixture is gone. Here each one is used as a temporary inside the test body.
        PLDMOrchestratorOptions options;
        options.host = "bmc-a";
        options.targets = std::move(targets);
        options.targets_complete = complete;
        // The percent is kept as it arrives, as an optional, so a poll without a percentage can be
        // told apart from zero.
        options.on_task_progress = [this](auto percent, const auto&, double) {
            percents_.push_back(percent);
        };
        options.task_waiter = [this, timeout_s](RedfishClient& client, std::string_view handle,
                                                double timeout, const TaskWaitOptions& wait) {
            // The timeout and poll interval recorded are those the driver asked for, not the ones
            // used below. A test can therefore check for 3600 s and 1 s although the wait itself
            // polls every 0.01 s.
            waits_.push_back({timeout, wait.poll_s});
            // timeout_s replaces the driver's timeout only when a test gives one. The driver's
            // progress callback has to be passed on, or percents_ would stay empty.
            return TaskWaiter::wait(client, handle, timeout_s.value_or(timeout),
                                    {.poll_s = 0.01, .on_progress = wait.on_progress});
        };
        return PLDMOrchestrator(*client_, *inventory_, PLDMConfig{.bundle_path = package_, .force = force},
                                std::move(options));
    }

    TempDir dir_;
    std::unique_ptr<RedfishClient> client_;
    std::unique_ptr<Inventory> inventory_;
    std::string package_;
    // Pairs of timeout and poll interval, both in seconds, one for each call of the waiter. Empty
    // means that the driver did not start to wait.
    std::vector<std::pair<double, double>> waits_;
    std::vector<std::optional<Json>> percents_;
};

// The full successful path: one push, one wait, a verdict against complete targets, then the
// banner and the summary in the log.
TEST_F(PldmAgainstMock, StagedPackageIsPushedWaitedJudgedAndAnnounced) {
    bmc_->set_knobs(json{{"pldm", {{"staged", {{"Ventaro_FW_BMC_pending", kNewBmc}}}}}});
    RequestWindow window(*bmc_);
    RedfishLogCapture log;
    CapturedStdout out;
    EXPECT_TRUE(driver(false, PldmTargets{{"bmc", kNewBmc}}, true).run());

    // Equality, not a substring match, so anything else written to stdout during the run also
    // fails the test. The next check pins the wording of the warning itself, which a comparison
    // with the constant alone would let change unnoticed.
    EXPECT_EQ(out.text(), ACTIVATION_BANNER);
    EXPECT_THAT(out.text(), HasSubstr("full chassis power cycle \u2014 NOT ArmReset"));
    ASSERT_THAT(waits_, ElementsAre(std::make_pair(3600.0, 1.0)));
    EXPECT_THAT(percents_, Contains(std::optional<Json>(100)));

    // Probe, push, task polls, member ids, then the versions of the per-component verdict.
    const auto lines = window.lines();
    // Five is the shortest valid sequence: probe, push, one task poll and two inventory reads. The
    // assertion is fatal because the lines are indexed below.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "GET /redfish/v1/UpdateService");
    EXPECT_EQ(lines[1], "POST " + std::string(kPush));
    std::size_t i = 2;
    while (i < lines.size() && lines[i].find("/TaskService/Tasks/") != std::string::npos) ++i;
    // At least one poll was skipped, so the driver did not go straight from the push to the
    // inventory.
    EXPECT_GE(i, 3u);
    // Guards the two index accesses that follow, since the loop may have run to the end of the
    // list.
    ASSERT_LT(i + 1, lines.size());
    EXPECT_EQ(lines[i], "GET " + std::string(kFwInventory));
    EXPECT_EQ(lines[i + 1], "GET " + std::string(kFwInventory));
    // The whole run may change the BMC through the single POST only; a PATCH to any resource fails
    // the test.
    for (const auto& r : window.requests()) EXPECT_NE(r.value("method", ""), "PATCH");
    EXPECT_EQ(window.requests("POST").size(), 1u);

    const auto push = window.requests("POST").front();
    const auto& parts = push.at("parts");
    // The parameters come before the file, and the checks below depend on that order.
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].value("name", ""), "UpdateParameters");
    EXPECT_EQ(parts[0].value("text", ""), "{}");
    EXPECT_EQ(parts[0].value("content_type", ""), "application/octet-stream");
    // The parameters part is sent without a filename, which the mock records as null. Only the
    // file part carries one.
    EXPECT_TRUE(parts[0].at("filename").is_null());
    EXPECT_EQ(parts[1].value("name", ""), "UpdateFile");
    EXPECT_EQ(parts[1].value("filename", ""), "fw_bundle.pldm");
    EXPECT_EQ(parts[1].value("content_type", ""), "application/octet-stream");

    const auto driver_lines = log.lines_of(PLDM_ORCHESTRATOR_LOGGER);
    EXPECT_THAT(driver_lines, Contains(HasSubstr("UpdateService.Status.State=Enabled (gate disabled)")));
    EXPECT_THAT(driver_lines, Contains(HasSubstr("[bmc-a] PLDM staging summary:")));
    EXPECT_THAT(driver_lines, Contains(HasSubstr("[bmc-a]   BMC: staged")));
}

// With identical firmware and complete targets run() returns false instead of throwing: nothing is
// pending, yet the target is met. Force changes the request body and the log level of the message,
// not the result.
TEST_F(PldmAgainstMock, ForcedPushWithNothingStagedWarnsAndPrintsNoBanner) {
    bmc_->set_knobs(json{{"pldm", {{"identical", {"Ventaro_FW_BMC"}}}}});
    RequestWindow window(*bmc_);
    RedfishLogCapture log;
    CapturedStdout out;
    EXPECT_FALSE(driver(true, PldmTargets{{"bmc", "VT4-26.04-3"}}, true).run());
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(window.requests("POST").front().at("parts")[0].value("text", ""), "{\"ForceUpdate\": true}");
    // The 21 characters include the space after the colon; the compact form of the same JSON would
    // have 20.
    EXPECT_EQ(pldm_update_parameters(true).size(), 21u);
    EXPECT_THAT(
        log.lines_of(PLDM_ORCHESTRATOR_LOGGER),
        Contains("WARNING kora_installer.utils.redfish.pldm_orchestrator: ForceUpdate was requested but the "
                 "BMC staged nothing \u2014 all components reported identical to the running firmware"));

    // Unforced, the same outcome is only an info line.
    RedfishLogCapture quiet;
    // The same mock setup serves a second push, and a second capture is opened so that the
    // expected line must come from this run.
    EXPECT_FALSE(driver(false, PldmTargets{{"bmc", "VT4-26.04-3"}}, true).run());
    EXPECT_THAT(
        quiet.lines_of(PLDM_ORCHESTRATOR_LOGGER),
        Contains("INFO kora_installer.utils.redfish.pldm_orchestrator: PLDM bundle: all components already "
                 "current \u2014 nothing staged"));
}

// The mock reports the same outcome as in the test above, but the targets are not known to be
// complete. A match on the running version is then no proof, and the missing Pending_Bundle member
// makes the run fail.
TEST_F(PldmAgainstMock, IdenticalWithoutCompleteTargetsIsAMissingPendingBundle) {
    bmc_->set_knobs(json{{"pldm", {{"identical", {"Ventaro_FW_BMC"}}}}});
    CapturedStdout out;
    try {
        driver(false, PldmTargets{{"bmc", "VT4-26.04-3"}}, false).run();
        // FAIL records the failure and returns from the test, so a run that does not throw skips
        // the stdout check below.
        FAIL() << "no Pending_Bundle passed";
    } catch (const PLDMStagingIncomplete& error) {
        EXPECT_STREQ(
            error.what(),
            "PLDM task completed but 'Pending_Bundle' is absent from UpdateService/FirmwareInventory - PLDM "
            "update action failed.");
    }
    EXPECT_EQ(out.text(), "");
}

// The inventory shows the wanted version as pending, so a verdict from versions alone would pass.
// The failure message has to win, and the error repeats its text.
TEST_F(PldmAgainstMock, FailureMessagesRejectTheStagingWhateverTheInventory) {
    for (const std::string id : {"Update.1.0.VeficicationFailed", "Update.1.0.VerificationFailed",
                                 "Update.1.0.TransferFailed", "ResourceEvent.1.0.ResourceErrorsDetected"}) {
        SCOPED_TRACE(id);
        // Each id starts from a reset mock, so the knobs are set again afterwards.
        bmc_->reset();
        // State and status both report success, which leaves the message id as the only sign of
        // failure. The explicit json::array keeps Messages a list with one map in it.
        bmc_->set_knobs(json{{"pldm", {{"staged", {{"Ventaro_FW_BMC_pending", kNewBmc}}}}},
                             {"task",
                              {{"final",
                                {{"TaskState", "Completed"},
                                 {"TaskStatus", "OK"},
                                 {"Messages", json::array({{{"MessageId", id},
                                                            {"Message", "Ventaro_FW_BMC rejected"}}})}}}}}});
        CapturedStdout out;
        try {
            driver(false, PldmTargets{{"bmc", kNewBmc}}, true).run();
            FAIL() << "a failure message passed";
        } catch (const PLDMStagingIncomplete& error) {
            EXPECT_STREQ(
                error.what(),
                "PLDM staging reported component failure(s): Ventaro_FW_BMC rejected \u2014 do NOT power "
                "cycle the card.");
        }
        EXPECT_EQ(out.text(), "");
    }
    // A task that ends in Exception is the waiter's TaskFailed, with the misspelt id recognised.
    bmc_->set_knobs(json{{"task",
                          {{"final",
                            {{"TaskState", "Exception"},
                             {"TaskStatus", "Critical"},
                             {"Messages", json::array({{{"MessageId", "Update.1.0.VeficicationFailed"},
                                                        {"Message", "signature"}}})}}}}}});
    try {
        // No targets are needed, since the wait throws before a verdict is reached.
        driver().run();
        FAIL() << "an Exception task passed";
    } catch (const TaskFailed& failure) {
        EXPECT_EQ(failure.message_id(), "Update.1.0.VeficicationFailed");
    }
}

// Two targets, of which only the BMC is missing. The error names just that one, so the nic target
// counted as met although nothing was staged for it.
TEST_F(PldmAgainstMock, AComponentThatDidNotStageIsIncomplete) {
    // The inventory shows the pending version only after Completed has been served: eventual consistency.
    bmc_->set_knobs(
        json{{"pldm", {{"staged", {{"Ventaro_FW_BMC_pending", kNewBmc}}}, {"inventory_lag_gets", 3}}}});
    try {
        driver(false, PldmTargets{{"bmc", kNewBmc}, {"nic", "32.43.1014"}}, true).run();
        FAIL() << "a lagging inventory passed";
    } catch (const PLDMStagingIncomplete& error) {
        EXPECT_STREQ(error.what(),
                     "PLDM staging incomplete \u2014 BMC did not stage the target version. Do NOT power "
                     "cycle the card.");
    }
}

// Two ways for the wait to fail: a task that stays Running past the timeout, and one that claims
// completion below 100 percent.
TEST_F(PldmAgainstMock, TasksThatDoNotCompleteProperlyFail) {
    bmc_->set_knobs(json{{"task",
                          {{"steps", json::array({{{"TaskState", "Running"}, {"PercentComplete", 40}}})},
                           {"never_finish", true}}}});
    // The 0.05 s replaces the driver's 3600 s and leaves room for a few polls at 0.01 s.
    EXPECT_THROW(driver(false, std::nullopt, false, 0.05).run(), TaskTimeout);

    // Completed with status OK is still refused at 99 percent, even with the pending version in
    // place, and no banner may be printed.
    bmc_->set_knobs(json{
        {"task", {{"final", {{"TaskState", "Completed"}, {"TaskStatus", "OK"}, {"PercentComplete", 99}}}}},
        {"pldm", {{"staged", {{"Ventaro_FW_BMC_pending", kNewBmc}}}}}});
    CapturedStdout out;
    EXPECT_THROW(driver().run(), TaskFailed);
    EXPECT_EQ(out.text(), "");
}

// An accepted push is not enough. Without a handle there is nothing to wait for, so the error
// carries the method, path and status of the push itself.
TEST_F(PldmAgainstMock, APushWithoutTaskHandleFailsBeforeAnyPoll) {
    bmc_->set_knobs(json{{"push", {{"status", 202}, {"handle", "none"}}}});
    RequestWindow window(*bmc_);
    try {
        driver().run();
        FAIL() << "a push without handle passed";
    } catch (const RedfishHTTPError& error) {
        EXPECT_EQ(error.method(), "POST(multipart)");
        EXPECT_EQ(error.url(), kPush);
        EXPECT_EQ(error.status(), 202);
        EXPECT_STREQ(error.what(),
                     "POST(multipart) /redfish/v1/UpdateService/update-multipart -> HTTP 202: no "
                     "Location header or @odata.id in response body");
    }
    // The waiter was not called, and the push being the last request shows that no inventory read
    // followed either.
    EXPECT_THAT(waits_, IsEmpty());
    EXPECT_EQ(window.lines().back(), "POST " + std::string(kPush));
}

// The state of the update service is logged and does not stop the push: the run still stages the
// package and returns true.
TEST_F(PldmAgainstMock, AnOfflineUpdateServiceOnlyShowsInTheLog) {
    bmc_->set_knobs(json{{"update_service_state", "UnavailableOffline"},
                         {"pldm", {{"staged", {{"Ventaro_FW_BMC_pending", kNewBmc}}}}}});
    RedfishLogCapture log;
    CapturedStdout out;
    // Without targets the fallback proof is the Pending_Bundle member.
    EXPECT_TRUE(driver().run());
    EXPECT_THAT(log.lines_of(PLDM_ORCHESTRATOR_LOGGER),
                Contains(HasSubstr("UpdateService.Status.State=UnavailableOffline (gate disabled)")));
    // The trailing comma and space in the expected text show that more members follow these two in
    // the same line.
    EXPECT_THAT(
        log.lines_of(PLDM_ORCHESTRATOR_LOGGER),
        Contains(HasSubstr("FirmwareInventory members after staging: Pending_Bundle, Ventaro_FW_BMC, ")));
}

}  // namespace
}  // namespace kora_installer::utils::redfish
