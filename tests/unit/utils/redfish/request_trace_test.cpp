#include "kora_installer/utils/redfish/request_trace.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kora_installer/utils/redfish/client.hpp"

namespace kora_installer::utils::redfish {
namespace {

using ::testing::ElementsAre;
using ::testing::IsSupersetOf;

Response answer(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    Response response;
    response.method = "POST";
    response.url = "https://bmc/redfish/v1/UpdateService/update-multipart";
    response.status_code = status;
    response.text = std::move(body);
    response.headers = std::move(headers);
    return response;
}

TEST(RequestTrace, BasicTokenIsTheAuthorizationValue) {
    EXPECT_EQ(build_basic_token("admin", "s3cret"), "Basic YWRtaW46czNjcmV0");
    EXPECT_EQ(build_basic_token("a", ""), "Basic YTo=");
    EXPECT_EQ(build_basic_token("ab", "c"), "Basic YWI6Yw==");
    EXPECT_EQ(build_basic_token("u", "\u00e9"), "Basic dTrDqQ==");
}

TEST(RequestTrace, SecretsCoverEveryFormThePasswordCanTakeInALine) {
    EXPECT_THAT(CredentialRedactor("plain123", "Basic dTpwbGFpbjEyMw==").secrets(),
                ElementsAre("plain123", "Basic dTpwbGFpbjEyMw=="));
    const std::string odd = "q\"b\\\u00e9";
    EXPECT_THAT(
        CredentialRedactor(odd, "Basic X").secrets(),
        IsSupersetOf({odd, std::string("Basic X"), json_escaped(odd), json_escaped(json_escaped(odd))}));
    EXPECT_EQ(json_escaped(odd), "q\\\"b\\\\\\u00e9");
    EXPECT_THAT(CredentialRedactor("", "Basic X").secrets(), ElementsAre("Basic X"));

    const std::string token = build_basic_token("u", "hunter2");
    CredentialRedactor redactor("hunter2", token);
    EXPECT_EQ(redactor.scrub("a hunter2 b " + token), "a ***REDACTED*** b ***REDACTED***");
    // Only the whole header value is a secret; the bare Base64 text is not.
    EXPECT_EQ(redactor.scrub(token.substr(6)), token.substr(6));
    infrastructure::LogRecord record{"n", 10, "nothing here", 0, {}};
    EXPECT_TRUE(redactor.filter(record));
    EXPECT_EQ(record.message, "nothing here");
}

TEST(RequestTrace, OneSortedLinePerAnswer) {
    const auto redactor =
        std::make_shared<CredentialRedactor>("top\"secret", build_basic_token("u", "top\"secret"));
    const JsonRequestFormatter formatter(redactor);
    const Json preview =
        Json{{"UpdateParameters", {{"value", "{\"Password\": \"top\\\"secret\"}"}, {"content_type", "x"}}},
             {"UpdateFile", {{"path", "/p.pldm"}, {"mime", "application/octet-stream"}}}};
    infrastructure::LogRecord record{
        "redfish.trace.7", infrastructure::log_level::DEBUG, "m", 1700000000.25, {}};
    record.extra["redfish_request"] = build_trace_record(answer(202, ""), preview);
    EXPECT_EQ(formatter.format(record),
              R"({"level": "DEBUG", "location": null, "logger": "redfish.trace.7", "method": "POST", )"
              R"("request_body": {"UpdateFile": {"mime": "application/octet-stream", "path": "/p.pldm"}, )"
              R"("UpdateParameters": {"content_type": "x", "value": "{\"Password\": \"***REDACTED***\"}"}}, )"
              R"("request_id": null, "response_body": "", "status": 202, "ts": 1700000000.25, )"
              R"("url": "https://bmc/redfish/v1/UpdateService/update-multipart"})");
    infrastructure::LogRecord plain{"redfish.trace.7", infrastructure::log_level::INFO, "hello", 1.5, {}};
    EXPECT_EQ(formatter.format(plain),
              R"({"level": "INFO", "logger": "redfish.trace.7", "message": "hello", "ts": 1.5})");
}

// A password that is a digit or a letter of the line: its values are scrubbed before the line is written,
// so the line stays JSON, its own keys stay, and a number or literal that holds the password is the mask.
TEST(RequestTrace, ALineStaysJsonWhateverThePassword) {
    for (const std::string password : {"1", "e", "0"}) {
        SCOPED_TRACE(password);
        const auto redactor =
            std::make_shared<CredentialRedactor>(password, build_basic_token("u", password));
        const JsonRequestFormatter formatter(redactor);
        infrastructure::LogRecord record{
            "redfish.trace.1", infrastructure::log_level::DEBUG, "m", 1700000001.5, {}};
        record.extra["redfish_request"] =
            build_trace_record(answer(202, R"({"Id": "1", "Data": {"ok": true, "n": 10, "nil": null}})"),
                               Json{{"Password", password}});
        const std::string line = formatter.format(record);
        const std::optional<Json> parsed = parse_json(line);
        ASSERT_TRUE(parsed) << line;
        for (const char* key : {"level", "location", "logger", "method", "request_body", "request_id",
                                "response_body", "status", "ts", "url"})
            EXPECT_TRUE(parsed->contains(key)) << key << " in " << line;
        EXPECT_EQ((*parsed)["request_body"]["Password"], REDACTED);
        if (password == "1") {
            EXPECT_EQ((*parsed)["ts"], REDACTED);
            EXPECT_EQ((*parsed)["response_body"]["Data"]["n"], REDACTED);
            EXPECT_EQ((*parsed)["status"], 202);
        }
        if (password == "e") {
            EXPECT_EQ((*parsed)["response_body"]["Data"]["ok"], REDACTED);
        }
        if (password == "0") {
            EXPECT_EQ((*parsed)["status"], REDACTED);
        }
    }
}

TEST(RequestTrace, RecordFieldsFromTheAnswer) {
    struct Case {
        Response response;
        Json location, request_id, response_body;
    };
    std::string long_text(2000, 'x');
    const std::vector<Case> cases = {
        {answer(202, ""), nullptr, nullptr, ""},
        {answer(202, R"({"@odata.id": "/t/1"})", {{"Location", ""}}), "", "/t/1",
         Json{{"@odata.id", "/t/1"}}},
        {answer(202, R"({"@odata.id": "/t/1"})", {{"location", "/t/2/Monitor"}}), "/t/2/Monitor",
         "/t/2/Monitor", Json{{"@odata.id", "/t/1"}}},
        {answer(200, R"([{"@odata.id": "/t/1"}])"), nullptr, nullptr, Json::array({{{"@odata.id", "/t/1"}}})},
        {answer(200, R"({"a": 1})"), nullptr, nullptr, Json{{"a", 1}}},
        {answer(500, long_text), nullptr, nullptr, std::string(1024, 'x')},
    };
    for (const Case& test : cases) {
        const Json record = build_trace_record(test.response, std::nullopt);
        SCOPED_TRACE(test.response.text.substr(0, 40));
        EXPECT_EQ(record["location"], test.location);
        EXPECT_EQ(record["request_id"], test.request_id);
        EXPECT_EQ(record["response_body"], test.response_body);
        EXPECT_FALSE(record.contains("request_body"));
    }
}

TEST(TaskHandle, BodyFirstThenLocationWithoutItsMonitorSuffix) {
    struct Case {
        std::string body;
        std::optional<std::string> location;
        std::optional<std::string> handle;
    };
    const std::vector<Case> cases = {
        {R"({"@odata.id": "/redfish/v1/TaskService/Tasks/3"})", "/x/Monitor",
         "/redfish/v1/TaskService/Tasks/3"},
        {R"({"@odata.id": ""})", "/redfish/v1/TaskService/Tasks/4/Monitor//",
         "/redfish/v1/TaskService/Tasks/4"},
        {R"([1])", "https://bmc/redfish/v1/TaskService/Tasks/5/",
         "https://bmc/redfish/v1/TaskService/Tasks/5"},
        {"not json", "/t/6/monitor", "/t/6/monitor"},
        {"", "/t/7/Monitor/Monitor", "/t/7/Monitor"},
        {"{}", std::nullopt, std::nullopt},
        {"{}", "", std::nullopt},
    };
    for (const Case& test : cases) {
        Response response = answer(202, test.body);
        if (test.location) response.headers.emplace_back("Location", *test.location);
        EXPECT_EQ(RedfishClient::extract_task_handle(response), test.handle) << test.body;
    }
}

// An "@odata.id" that holds U+FFFD is what the reading made of a byte or an escape it could not decode,
// not the task the BMC started: the reply's "Location" names that one. Without a "Location" the body's id
// is all there is; and an id the reading left whole still comes first.
TEST(TaskHandle, ALocationStandsInForAnIdThatHoldsAReplacementCharacter) {
    struct Case {
        std::string body;
        std::optional<std::string> location;
        std::string handle;
    };
    const std::string task = "/redfish/v1/TaskService/Tasks/3";
    const std::vector<Case> cases = {
        {R"({"@odata.id": "/redfish/v1/TaskService/Tasks/3"})", "/redfish/v1/TaskService/Tasks/9/Monitor",
         task},
        {R"({"@odata.id": "/redfish/v1/TaskService/Tasks/\udc003"})", task + "/Monitor", task},
        {"{\"@odata.id\": \"/redfish/v1/TaskService/Tasks/\xe9"
         "3\"}",
         task, task},
        {R"({"@odata.id": "/redfish/v1/TaskService/Tasks/\udc003"})", std::nullopt,
         "/redfish/v1/TaskService/Tasks/\xEF\xBF\xBD"
         "3"},
        {R"({"@odata.id": "/redfish/v1/TaskService/Tasks/\udc003"})", "",
         "/redfish/v1/TaskService/Tasks/\xEF\xBF\xBD"
         "3"},
    };
    for (const Case& test : cases) {
        Response response = answer(202, test.body);
        if (test.location) response.headers.emplace_back("Location", *test.location);
        EXPECT_EQ(RedfishClient::extract_task_handle(response), test.handle) << test.body;
    }
}

}  // namespace
}  // namespace kora_installer::utils::redfish
