#include "kora_installer/utils/redfish/task_outcome.hpp"

#include <gtest/gtest.h>

#include "kora_installer/utils/redfish/inventory_model.hpp"

namespace kora_installer::utils::redfish {
namespace {

Json task(const char* text) {
    return Json::parse(text);
}

TEST(TaskOutcome, HandlesAndIds) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"12", "/redfish/v1/TaskService/Tasks/12", "12"},
        {"/redfish/v1/TaskService/Tasks/12/", "/redfish/v1/TaskService/Tasks/12/", "12"},
        {"https://bmc.example/redfish/v1/TaskService/Tasks/7/",
         "https://bmc.example/redfish/v1/TaskService/Tasks/7/", "7"},
        {"http://10.0.0.1/t/3", "http://10.0.0.1/t/3", "3"},
        {"HTTPS://x/1", "/redfish/v1/TaskService/Tasks/HTTPS://x/1", "1"},
    };
    for (const auto& [handle, path, id] : cases) {
        EXPECT_EQ(coerce_task_handle(handle), path);
        EXPECT_EQ(id_from_odata(coerce_task_handle(handle)), id);
    }
}

TEST(TaskOutcome, TerminalStatesAndTheSuccessRule) {
    for (const auto* state : {"Completed", "Exception", "Killed", "Cancelled"})
        EXPECT_TRUE(is_terminal_task_state(state));
    const std::vector<std::optional<std::string>> running = {"Running", "New", "completed", std::nullopt};
    for (const auto& state : running) EXPECT_FALSE(is_terminal_task_state(state));

    const std::vector<std::pair<const char*, bool>> cases = {
        {R"({"TaskState": "Completed", "TaskStatus": "OK"})", true},
        {R"({"TaskState": "Completed", "TaskStatus": "OK", "PercentComplete": null})", true},
        {R"({"TaskState": "Completed", "TaskStatus": "OK", "PercentComplete": 100})", true},
        {R"({"TaskState": "Completed", "TaskStatus": "OK", "PercentComplete": 100.0})", true},
        {R"({"TaskState": "Completed", "TaskStatus": "OK", "PercentComplete": 99})", false},
        {R"({"TaskState": "Completed", "TaskStatus": "OK", "PercentComplete": "100"})", false},
        {R"({"TaskState": "Completed", "TaskStatus": "Warning"})", false},
        {R"({"TaskState": "Completed"})", false},
        {R"({"TaskState": "Exception", "TaskStatus": "OK", "PercentComplete": 100})", false},
    };
    for (const auto& [body, success] : cases) EXPECT_EQ(is_task_success(task(body)), success) << body;
}

TEST(TaskOutcome, FailureClassification) {
    struct Case {
        const char* body;
        const char* text;
    };
    const std::vector<Case> cases = {
        // A known id anywhere wins over an earlier hint.
        {R"({"TaskState": "Exception", "Messages": [
             {"MessageId": "X.1.Hint", "Message": "Wait for background copy operation to finish"},
             {"MessageId": "Update.1.0.VeficicationFailed", "Message": "signature mismatch"}]})",
         "task 9 failed: [Update.1.0.VeficicationFailed] signature mismatch"},
        {R"({"TaskState": "Exception", "Messages": [{"MessageId": "Update.1.0.TransferFailed", "Resolution": "retry"}]})",
         "task 9 failed: [Update.1.0.TransferFailed] retry"},
        {R"({"TaskState": "Exception", "Messages": [{"MessageId": "ResourceEvent.1.0.ResourceErrorsDetected"}]})",
         "task 9 failed: [ResourceEvent.1.0.ResourceErrorsDetected] "},
        {R"({"TaskState": "Exception", "Messages": [{"Message": "Wait for background copy operation"}]})",
         "task 9 failed: [TransientBackgroundCopy] Wait for background copy operation"},
        {R"({"TaskState": "Exception", "Messages": [{"MessageId": "A.1", "Message": "please Wait for background copy operation"}]})",
         "task 9 failed: [A.1] please Wait for background copy operation"},
        {R"({"TaskState": "Exception", "TaskStatus": "Critical", "Messages": [
             {"MessageId": "A.1", "Message": "first"}, {"MessageId": "B.1", "Message": "", "Resolution": "Reseat it"}]})",
         "task 9 failed: [Unknown] Reseat it (TaskState='Exception', TaskStatus='Critical')"},
        {R"({"TaskState": "Killed", "Messages": [{"MessageId": "B.1"}]})",
         "task 9 failed: [Unknown] no message (TaskState='Killed', TaskStatus=None)"},
        {R"({"TaskState": "Exception", "Messages": []})",
         "task 9 failed: [Unknown] task ended in TaskState='Exception'"},
        {R"({"TaskState": "Completed", "TaskStatus": "OK", "PercentComplete": 99})",
         "task 9 failed: [Unknown] task ended in TaskState='Completed'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classify_task_failure(task(c.body), "9").what(), std::string(c.text)) << c.body;
}

TEST(TaskOutcome, TimeoutText) {
    const auto advice =
        " \u2014 the BMC task may still be running; check with `kora-installer --dpu-bmc <h> "
        "--show-running-fw` "
        "before retrying";
    EXPECT_EQ(
        task_timeout_text(
            "5", read_task(task(R"({"TaskState": "Running", "TaskStatus": "OK", "PercentComplete": 40})")),
            3600),
        std::string("task 5 still 'Running'/'OK' at 40% after 3600s") + advice);
    EXPECT_EQ(task_timeout_text("5", read_task(task(R"({"PercentComplete": 40.5})")), 0.4),
              std::string("task 5 still None/None at 40.5% after 0s") + advice);
    EXPECT_EQ(task_timeout_text("5", read_task(task(R"({"TaskState": "Running"})")), 10),
              std::string("task 5 still 'Running'/None at ? after 10s") + advice);
}

}  // namespace
}  // namespace kora_installer::utils::redfish
