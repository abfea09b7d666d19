// The task waiter against the mock BMC's scripted tasks: the poll cycle, success and failure, the budget,
// and read failures that pass as they are.
#include "kora_installer/utils/redfish/task_waiter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <stdexcept>

#include "kora_installer/utils/redfish/exceptions.hpp"
#include "kora_installer/utils/redfish/inventory_model.hpp"
#include "kora_installer/utils/redfish/task_outcome.hpp"
#include "support/redfish_test_support.hpp"
#include "support/temp_dir.hpp"

namespace kora_installer::utils::redfish {
namespace {

using kora_installer::testing::mock_client;
using kora_installer::testing::RedfishLogCapture;
using kora_installer::testing::RequestWindow;
using kora_installer::testing::TempDir;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class TaskWaiterAgainstMock : public kora_installer::testing::MockBmcSuite {
  protected:
    void SetUp() override {
        MockBmcSuite::SetUp();
        client_ = mock_client(*bmc_);
    }

    // Pushes a package so that the mock starts a task with this script; returns the task's handle.
    std::string start_task(const json& script) {
        bmc_->set_knobs(json{{"task", script}});
        const auto package = dir_.path() / "fw.pldm";
        std::ofstream(package) << "package";
        const auto response =
            client_->multipart("/redfish/v1/UpdateService/update-multipart",
                               {FormField{"UpdateParameters", "{}", "application/octet-stream"}},
                               FilePart{"UpdateFile", package.string(), "application/octet-stream"});
        const auto handle = RedfishClient::extract_task_handle(response);
        if (!handle) throw std::runtime_error("the mock named no task");
        return *handle;
    }

    TempDir dir_;
    std::unique_ptr<RedfishClient> client_;
};

TEST_F(TaskWaiterAgainstMock, PollsUntilTheTaskCompletes) {
    const auto handle =
        start_task({{"steps", json::array({{{"TaskState", "Running"}, {"PercentComplete", 10}},
                                           {{"TaskState", "Running"}, {"PercentComplete", 10}},
                                           {{"TaskState", "Running"}, {"PercentComplete", 60.0}}})},
                    {"final", {{"TaskState", "Completed"}, {"TaskStatus", "OK"}, {"PercentComplete", 100}}}});
    std::vector<std::string> progress;
    RedfishLogCapture log;
    RequestWindow window(*bmc_);
    const auto task = TaskWaiter::wait(
        *client_, handle, 60,
        {.poll_s = 0.01, .on_progress = [&](auto percent, const auto& state, double elapsed) {
             EXPECT_GE(elapsed, 0.0);
             progress.push_back(percent_text(percent) + " " + state.value_or("None"));
             throw std::runtime_error("display broke");
         }});
    EXPECT_EQ(task.value("TaskState", ""), "Completed");
    EXPECT_THAT(progress, ElementsAre("10 Running", "10 Running", "60.0 Running", "100 Completed"));
    EXPECT_EQ(window.requests("GET").size(), 4u);
    const auto task_id = id_from_odata(handle);
    std::vector<std::string> changes;
    for (const auto& line : log.lines_of(TASK_WAITER_LOGGER)) {
        if (line.find("on_progress") == std::string::npos) changes.push_back(line);
    }
    const std::string prefix = "DEBUG kora_installer.utils.redfish.task_waiter: task " + task_id + ": ";
    EXPECT_THAT(changes, ElementsAre(prefix + "state=Running status=OK percent=10",
                                     prefix + "state=Running status=OK percent=60.0",
                                     prefix + "state=Completed status=OK percent=100"));
    EXPECT_EQ(log.lines_of(TASK_WAITER_LOGGER).size(), changes.size() + 4);
}

TEST_F(TaskWaiterAgainstMock, AFailedTaskIsClassified) {
    const auto handle = start_task({{"final",
                                     {{"TaskState", "Exception"},
                                      {"TaskStatus", "Critical"},
                                      {"Messages", json::array({{{"MessageId", "Update.1.0.TransferFailed"},
                                                                 {"Message", "pull failed"}}})}}}});
    try {
        TaskWaiter::wait(*client_, handle, 60, {.poll_s = 0.01});
        FAIL() << "an Exception task passed";
    } catch (const TaskFailed& failure) {
        EXPECT_EQ(failure.message_id(), "Update.1.0.TransferFailed");
        EXPECT_EQ(failure.message(), "pull failed");
        EXPECT_EQ(failure.task_id(), id_from_odata(handle));
    }
}

TEST_F(TaskWaiterAgainstMock, TheBudgetIsTestedAfterEachPoll) {
    const auto handle =
        start_task({{"steps", json::array({{{"TaskState", "Running"}, {"PercentComplete", 40}}})},
                    {"never_finish", true}});
    RequestWindow window(*bmc_);
    try {
        TaskWaiter::wait(*client_, handle, 0);
        FAIL() << "a task that never ends passed";
    } catch (const TaskTimeout& timeout) {
        EXPECT_THAT(timeout.what(),
                    HasSubstr("still 'Running'/'OK' at 40% after 0s \u2014 the BMC task may"));
    }
    EXPECT_EQ(window.requests().size(), 1u);

    // The budget is on the monotonic clock: the wait ends within one pause and one request after it.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(TaskWaiter::wait(*client_, handle, 0.3, {.poll_s = 0.1}), TaskTimeout);
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(elapsed, 0.3);
    EXPECT_LT(elapsed, 2.0);

    // A task found ended in the poll after the deadline returns its own result.
    const auto quick = start_task({{"steps", json::array()}});
    EXPECT_EQ(TaskWaiter::wait(*client_, quick, 0).value("TaskState", ""), "Completed");
}

TEST_F(TaskWaiterAgainstMock, ReadFailuresPassAsTheyAre) {
    RequestWindow window(*bmc_);
    EXPECT_THROW(TaskWaiter::wait(*client_, "999", 60, {.poll_s = 0.01}), RedfishHTTPError);
    EXPECT_THAT(window.lines(), ElementsAre("GET /redfish/v1/TaskService/Tasks/999"));
    // A handle that names another host never gets the credentials.
    const auto elsewhere =
        "https://localhost:" + std::to_string(bmc_->port()) + "/redfish/v1/TaskService/Tasks/1";
    EXPECT_THROW(TaskWaiter::wait(*client_, elsewhere, 60), ForeignAddressError);
    EXPECT_EQ(window.requests().size(), 1u);

    const auto handle = start_task({{"steps", json::array()}});
    bmc_->set_knobs(
        json{{"faults",
              json::array({{{"path_regex", "/TaskService/Tasks/"}, {"status", 200}, {"text", "<html>"}}})}});
    EXPECT_THROW(TaskWaiter::wait(*client_, handle, 60, {.poll_s = 0.01}), RedfishResponseError);
    bmc_->set_knobs(
        json{{"faults", json::array({{{"path_regex", "/TaskService/Tasks/"}, {"status", 401}}})}});
    EXPECT_THROW(TaskWaiter::wait(*client_, handle, 60, {.poll_s = 0.01}), AuthenticationError);
}

}  // namespace
}  // namespace kora_installer::utils::redfish
