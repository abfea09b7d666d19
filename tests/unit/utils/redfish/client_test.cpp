// The client against the mock BMC: status mapping, every retry path with its pauses, redirects,
// time-outs, bodies that are not JSON, the multipart push as the BMC receives it, and a trace and run
// log with nothing secret in them.
#include "kora_installer/utils/redfish/client.hpp"

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <fstream>
#include <system_error>
#include <thread>

#include "kora_installer/utils/core/commands.hpp"
#include "kora_installer/utils/core/interrupt.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/redfish/exceptions.hpp"
#include "support/eventually.hpp"
#include "support/file_text.hpp"
#include "support/mock_bmc.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kora_installer::utils::redfish {
namespace {

using kora_installer::testing::MockBmc;
using kora_installer::testing::TempDir;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The quote, the backslash and the non-ASCII letter make the JSON-escaped form differ from the raw
// one, so the secrets test below has two distinct spellings of the password to search for.
constexpr const char* kPassword = "pa\"ss\\w0rd-\u00e9";

// One mock serves the whole suite, because starting it is left to the suite hooks. What keeps the
// tests apart is the reset in SetUp and the log position taken there: a test changes knobs freely
// and still counts its own requests.
class ClientAgainstMock : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { bmc_ = new MockBmc(json{{"password", kPassword}}); }
    static void TearDownTestSuite() {
        delete bmc_;
        // Cleared so that no later use can reach the deleted mock through the static pointer.
        bmc_ = nullptr;
    }
    void SetUp() override {
        // The mock outlives the single test, so faults, echoing or a different TLS mode left by
        // the previous one would leak into this one without this reset.
        bmc_->set_knobs({{"faults", json::array()}, {"echo_request", false}, {"tls", "server"}});
        // Has to be taken before the test sends anything: requests() skips this many entries at
        // the front of the mock's log.
        seen_before_ = bmc_->requests().size();
    }

    // Options that trust the mock's own CA and talk to its port. The back-off is recorded instead
    // of slept, so a test with pauses of 21600 seconds still ends at once. The callback captures
    // the fixture, hence a client built from these options must not outlive the test.
    ClientOptions options(Timeouts timeout = {10, 10}) {
        ClientOptions result;
        result.port = bmc_->port();
        result.verify = bmc_->ca_bundle().string();
        result.timeout = timeout;
        result.sleep = [this](double seconds) { pauses_.push_back(seconds); };
        return result;
    }
    // Builds a fresh client per call, with the mock's real credentials. Tests that need a trace
    // file, other credentials or another TLS setting take options() and construct the client
    // themselves.
    std::unique_ptr<RedfishClient> client(Timeouts timeout = {10, 10}) {
        return std::make_unique<RedfishClient>("127.0.0.1", bmc_->user(), bmc_->password(), options(timeout));
    }
    // A rule without "times" keeps applying until the rules are replaced; one with "times" is used
    // up after that many requests, after which the mock answers normally. An empty array brings
    // the normal answers back.
    void faults(json rules) { bmc_->set_knobs({{"faults", std::move(rules)}}); }
    // The requests of this test alone.
    std::vector<json> requests(std::string_view method = {}, std::string_view path = {}) {
        std::vector<json> out;
        const auto all = bmc_->requests();
        // An empty filter matches anything. An entry that lacks the field reads as "", so a set
        // filter skips it instead of throwing.
        for (std::size_t i = seen_before_; i < all.size(); ++i) {
            if (!method.empty() && all[i].value("method", "") != method) continue;
            if (!path.empty() && all[i].value("path", "") != path) continue;
            out.push_back(all[i]);
        }
        return out;
    }

    static MockBmc* bmc_;
    // Not fixed for the whole test: the retry test moves it forward before each row to count
    // attempts per row.
    std::size_t seen_before_ = 0;
    // Seconds asked of the sleep callback, in order, over all clients this test makes through
    // options(). Empty means that nothing was retried with a pause.
    std::vector<double> pauses_;
};
MockBmc* ClientAgainstMock::bmc_ = nullptr;

constexpr std::string_view kSystems = "/redfish/v1/Systems";

// The default accepted sets differ by method: a 202 is an error for GET but a success for POST and
// PATCH, while a 204 passes for PATCH and not for POST. 401 and 403 become an authentication error
// whatever the method.
TEST_F(ClientAgainstMock, StatusesOutsideTheAcceptedSetRaiseTheirKind) {
    auto c = client();
    struct Case {
        std::string method;
        int status;
        const char* kind;  // "ok", "http", "auth"
    };
    // GET appears here without a 5xx status, since a 502, 503 or 504 would be retried and end as a
    // connection error instead; the retry test covers those.
    const std::vector<Case> cases = {
        {"GET", 202, "http"},   {"GET", 404, "http"},   {"GET", 401, "auth"},  {"GET", 403, "auth"},
        {"POST", 202, "ok"},    {"POST", 200, "ok"},    {"POST", 201, "http"}, {"POST", 204, "http"},
        {"POST", 503, "http"},  {"POST", 401, "auth"},  {"PATCH", 204, "ok"},  {"PATCH", 202, "ok"},
        {"PATCH", 502, "http"}, {"PATCH", 403, "auth"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.method + " " + std::to_string(test.status));
        faults(json::array({{{"path", kSystems}, {"status", test.status}, {"json", {{"k", "v"}}}}}));
        // The three branches must return the same type for the lambda's return type to be deduced.
        // PATCH is given a body, which its signature takes without a default here, while POST goes
        // out with none.
        auto call = [&] {
            if (test.method == "GET") return c->get(kSystems);
            if (test.method == "POST") return c->post(kSystems);
            return c->patch(kSystems, Json{{"a", 1}});
        };
        // Wrapped in a string_view so that the text is compared, not the address of the literal.
        if (std::string_view(test.kind) == "ok") {
            EXPECT_EQ(call().status_code, test.status);
        } else if (std::string_view(test.kind) == "auth") {
            try {
                call();
                ADD_FAILURE() << "no error";
            } catch (const AuthenticationError& error) {
                EXPECT_EQ(error.status(), test.status);
                EXPECT_EQ(std::string(error.what()), "authentication failed (HTTP " +
                                                         std::to_string(test.status) +
                                                         "): invalid BMC username or password");
            }
        } else {
            // The handler for the authentication error stands first: were that type derived from
            // the HTTP error, the second handler would otherwise take it and hide the wrong kind.
            try {
                call();
                ADD_FAILURE() << "no error";
            } catch (const AuthenticationError&) {
                ADD_FAILURE() << "authentication error";
            } catch (const RedfishHTTPError& error) {
                EXPECT_EQ(error.status(), test.status);
                EXPECT_EQ(error.method(), test.method);
                // A 204 carries no body.
                if (test.status != 204) {
                    // The body is compared as the bytes received, including the blank after the
                    // colon that the mock writes.
                    EXPECT_EQ(error.body(), "{\"k\": \"v\"}");
                }
            }
        }
    }
    // Status answers of POST and PATCH were never retried.
    EXPECT_EQ(requests("POST").size(), 6u);
    // One request per row of the table: six rows use POST and four use PATCH, so a single repeated
    // 502 or 503 would raise a count.
    EXPECT_EQ(requests("PATCH").size(), 4u);
    EXPECT_TRUE(pauses_.empty());
}

// Looks at the requests as the mock logged them rather than at the answers, to pin down what goes
// over the wire for a missing body, an empty object and a nested object.
TEST_F(ClientAgainstMock, RequestsCarryCredentialsAcceptAndTheirBodies) {
    auto c = client();
    // The path has no leading slash; the client puts one in when it joins the path to the base
    // address.
    EXPECT_EQ(c->get("redfish/v1/Managers").json_object().count("Members"), 1u);
    // Listing 405 as accepted turns the mock's refusal into an ordinary return, so the test can go
    // on to inspect what was sent. No body is given here, in contrast to the empty object in the
    // next call.
    c->post(kSystems, std::nullopt, {405});
    c->post(kSystems, Json::object(), {405});
    // "Z" comes before "A" on purpose: the expected text further down keeps that order, so a
    // switch to a key-sorting JSON type would show up.
    c->patch(kSystems, Json{{"Boot", {{"Z", "Once"}, {"A", "\u00e9"}}}}, {405});
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 4u);
    for (const auto& request : sent) {
        EXPECT_EQ(request["headers"]["Authorization"], build_basic_token(bmc_->user(), kPassword));
        EXPECT_EQ(request["headers"]["Accept"], "application/json");
    }
    // No body means zero bytes and no Content-Type at all, whereas an empty object is sent as the
    // two bytes "{}" and labelled as JSON.
    EXPECT_EQ(sent[1]["body_length"], 0);
    EXPECT_FALSE(sent[1]["headers"].contains("Content-Type"));
    EXPECT_EQ(sent[2]["body"], "{}");
    EXPECT_EQ(sent[2]["headers"]["Content-Type"], "application/json");
    EXPECT_EQ(sent[3]["method"], "PATCH");
    EXPECT_EQ(sent[3]["body"], "{\"Boot\": {\"Z\": \"Once\", \"A\": \"\\u00e9\"}}");
}

// GET treats 502, 503 and 504 as passing trouble and waits 0, 1, then 2 seconds between attempts.
// A Retry-After header replaces that back-off and also makes 429 and 413 retryable, which they are
// not without it in the 429 row. A 500 is final at once.
TEST_F(ClientAgainstMock, GetRetriesBadGatewayStatusesWithBackOffAndRetryAfter) {
    struct Case {
        std::string name;
        json rules;
        bool succeeds;
        std::vector<double> pauses;
        // One more than the number of pauses in each row, as a pause stands between two attempts:
        // "503 for good" has the pauses 0, 1, 2 and so four attempts.
        std::size_t attempts;
    };
    // In a row with "times" 2 the first two requests use up the rule and the third gets the mock's
    // normal 200. The header value 99999 is cut to 21600 seconds, that is six hours, so a BMC
    // cannot make the client wait without bound.
    const std::vector<Case> cases = {
        {"503 twice then 200",
         json::array({{{"path", kSystems}, {"times", 2}, {"status", 503}}}),
         true,
         {0, 1},
         3},
        {"503 for good", json::array({{{"path", kSystems}, {"status", 503}}}), false, {0, 1, 2}, 4},
        {"502 and 504 mixed",
         json::array({{{"path", kSystems}, {"times", 1}, {"status", 502}},
                      {{"path", kSystems}, {"times", 1}, {"status", 504}}}),
         true,
         {0, 1},
         3},
        {"Retry-After instead of the back-off",
         json::array(
             {{{"path", kSystems}, {"times", 2}, {"status", 503}, {"headers", {{"Retry-After", "7"}}}}}),
         true,
         {7, 7},
         3},
        {"Retry-After capped",
         json::array(
             {{{"path", kSystems}, {"times", 1}, {"status", 503}, {"headers", {{"Retry-After", "99999"}}}}}),
         true,
         {21600},
         2},
        {"429 with Retry-After",
         json::array(
             {{{"path", kSystems}, {"times", 1}, {"status", 429}, {"headers", {{"Retry-After", "3"}}}}}),
         true,
         {3},
         2},
        {"429 without Retry-After stands",
         json::array({{{"path", kSystems}, {"times", 1}, {"status", 429}}}),
         false,
         {},
         1},
        {"413 with Retry-After",
         json::array(
             {{{"path", kSystems}, {"times", 1}, {"status", 413}, {"headers", {{"Retry-After", "2"}}}}}),
         true,
         {2},
         2},
        {"500 is not retried",
         json::array({{{"path", kSystems}, {"times", 1}, {"status", 500}}}),
         false,
         {},
         1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        faults(test.rules);
        pauses_.clear();
        // Both the pauses and the log position start afresh, or the attempts of earlier rows would
        // be added to this one.
        seen_before_ = bmc_->requests().size();
        auto c = client();
        if (test.succeeds) {
            EXPECT_EQ(c->get(kSystems).status_code, 200);
        } else {
            // The base type is expected because the failing rows end differently: spent retries
            // give a connection error, a status that is not retried gives an HTTP error.
            EXPECT_THROW(c->get(kSystems), RedfishError);
        }
        EXPECT_EQ(pauses_, test.pauses);
        EXPECT_EQ(requests("GET", kSystems).size(), test.attempts);
    }
}

// When the retries run out, the caller gets a connection error and not an HTTP error, although the
// BMC did answer. Code that catches only the HTTP error type would therefore miss a lasting 503.
TEST_F(ClientAgainstMock, ASpentStatusBudgetIsAConnectionErrorNamingTheLastStatus) {
    faults(json::array({{{"path", kSystems}, {"status", 503}}}));
    auto c = client();
    try {
        c->get(kSystems);
        FAIL() << "no error";
    } catch (const RedfishConnectionError& error) {
        EXPECT_STREQ(error.what(), "could not reach BMC (RetryError: too many 503 error responses)");
    }
}

TEST_F(ClientAgainstMock, OnlyTheFinalAnswerIsRecorded) {
    TempDir dir;
    auto opts = options();
    opts.log_json_path = (dir.path() / "trace.jsonl").string();
    faults(json::array({{{"path", kSystems}, {"times", 2}, {"status", 503}}}));
    {
        // The inner scope destroys the client, and with it its hold on the trace, before the file
        // is read back.
        RedfishClient c("127.0.0.1", bmc_->user(), bmc_->password(), opts);
        c.get(kSystems);
    }
    const auto lines = core::splitlines(kora_installer::testing::read_file(*opts.log_json_path));
    // Three requests went out, two answered with 503 and one with 200, yet the trace has a single
    // line: retried answers leave no record of their own there.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(json::parse(lines[0])["status"], 200);
}

TEST_F(ClientAgainstMock, ARedirectToAnotherHostGetsNoCredentials) {
    faults(json::array(
        {{{"path", kSystems}, {"host", "127.0.0.1"}, {"redirect", "https://localhost:{port}{path}"}}}));
    auto c = client();
    // The client does follow the redirect, but without the Authorization header; the mock refuses
    // that second request, and this refusal is what reaches the caller.
    EXPECT_THROW(c->get(kSystems), AuthenticationError);
    const auto sent = requests("GET", kSystems);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0]["headers"].contains("Authorization"));
    EXPECT_THAT(sent[1]["host"].get<std::string>(), HasSubstr("localhost"));
    EXPECT_FALSE(sent[1]["headers"].contains("Authorization"));
}

TEST_F(ClientAgainstMock, ARedirectOnTheSameHostIsFollowedWithCredentials) {
    // Scheme, host and port of the target equal those of the client's own address, and the
    // credentials therefore go along, unlike in the redirect to localhost above.
    faults(json::array(
        {{{"path", "/redfish/v1/Old"}, {"redirect", "https://127.0.0.1:{port}/redfish/v1/Systems"}}}));
    auto c = client();
    EXPECT_EQ(c->get("/redfish/v1/Old").status_code, 200);
    const auto sent = requests("GET", kSystems);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0]["headers"].contains("Authorization"));
}

TEST_F(ClientAgainstMock, ARedirectLoopEndsAfterThirtyRedirects) {
    faults(json::array(
        {{{"path", "/redfish/v1/Loop"}, {"redirect", "https://127.0.0.1:{port}/redfish/v1/Loop"}}}));
    auto c = client();
    try {
        c->get("/redfish/v1/Loop");
        FAIL() << "no error";
    } catch (const RedfishConnectionError& error) {
        EXPECT_THAT(error.what(), HasSubstr("could not reach BMC (TooManyRedirects: "));
    }
    // The first request plus the thirty redirects that were followed. The redirect after those
    // raises the error, and as no pause was recorded the loop is not taken up again as a retry.
    EXPECT_EQ(requests("GET", "/redfish/v1/Loop").size(), 31u);
    EXPECT_TRUE(pauses_.empty());
}

TEST_F(ClientAgainstMock, AddressesOffTheBmcAreRefusedBeforeAnythingIsSent) {
    auto c = client();
    const std::string port = std::to_string(bmc_->port());
    // Each address differs from the client's own in one respect: plain http, another host name
    // although it is the same machine, another port, no port and thus the https default 443, and a
    // user name inside the address.
    for (const std::string& address : std::vector<std::string>{
             "http://127.0.0.1:" + port + "/redfish/v1", "https://localhost:" + port + "/x",
             "https://127.0.0.1:1/redfish/v1", "https://127.0.0.1/redfish/v1",
             "https://u@127.0.0.1:" + port + "/redfish/v1"}) {
        EXPECT_THROW(c->get(address), ForeignAddressError) << address;
    }
    // The refusal has to come before the connection, because a request already sent would have
    // carried the credentials to the wrong place.
    EXPECT_TRUE(requests().empty());
    // An absolute address is fine as long as it points at the client's own scheme, host and port.
    EXPECT_EQ(c->get("https://127.0.0.1:" + port + "/redfish/v1/Systems").status_code, 200);
}

// A read time-out means the BMC may already be working on the request, so neither GET nor POST is
// repeated. The two are named differently in the error: ConnectionError for GET, ReadTimeout for
// POST.
TEST_F(ClientAgainstMock, SlowAnswersRunIntoTheReadTimeOutWithoutARetry) {
    faults(json::array({{{"path", kSystems}, {"delay", 4}}}));
    // The first number limits connecting and the second limits waiting for data. With 1 second to
    // read against a delay of 4 seconds, the time-out comes well before the answer.
    auto c = client({10, 1});
    try {
        c->get(kSystems);
        FAIL() << "no error";
    } catch (const RedfishConnectionError& error) {
        EXPECT_THAT(error.what(), HasSubstr("could not reach BMC (ConnectionError: "));
    }
    try {
        c->post(kSystems);
        FAIL() << "no error";
    } catch (const RedfishConnectionError& error) {
        EXPECT_THAT(error.what(), HasSubstr("could not reach BMC (ReadTimeout: "));
    }
    EXPECT_TRUE(pauses_.empty());
    // A body that trickles in under the time-out is read whole.
    faults(json::array({{{"path", kSystems}, {"body_delay", 0.5}}}));
    EXPECT_EQ(c->get(kSystems).status_code, 200);
}

// Here the connection breaks after the mock has logged the request. Even GET, which is repeated
// after a 503, is not repeated then: one POST and one GET make two log entries.
TEST_F(ClientAgainstMock, ADroppedConnectionAfterTheRequestIsNotRetried) {
    faults(json::array({{{"path", kSystems}, {"drop", true}}}));
    auto c = client();
    EXPECT_THROW(c->post(kSystems), RedfishConnectionError);
    EXPECT_THROW(c->get(kSystems), RedfishConnectionError);
    EXPECT_EQ(requests().size(), 2u);
}

// A body up to the limit is read whole, however it comes; one byte more ends the transfer as a fault of the
// reply, not of the way to the BMC: never retried, never "could not reach BMC".
TEST_F(ClientAgainstMock, AReplyBodyPastTheLimitIsARefusedReply) {
    struct Case {
        std::size_t length;
        bool chunked;  // without Content-Length
        bool read;
    };
    // The limit is 32 MiB, 33554432 bytes. Rows at the limit pass and rows one byte above fail,
    // both with a Content-Length and chunked; in the chunked form no total is announced, so the
    // client has to count while it reads. The last row is 200 MiB, far beyond the limit.
    const std::vector<Case> cases = {
        {REPLY_BODY_LIMIT_BYTES, false, true},      {REPLY_BODY_LIMIT_BYTES, true, true},
        {REPLY_BODY_LIMIT_BYTES + 1, false, false}, {REPLY_BODY_LIMIT_BYTES + 1, true, false},
        {std::size_t{200} << 20, true, false},
    };
    auto c = client();
    for (const Case& test : cases) {
        SCOPED_TRACE(std::to_string(test.length) + (test.chunked ? " chunked" : ""));
        faults(json::array(
            {{{"path", kSystems}, {"status", 200}, {"large_body", test.length}, {"chunked", test.chunked}}}));
        // The same client and log position serve all rows, so the count is compared before and
        // after instead of being reset.
        const std::size_t before = requests("GET", kSystems).size();
        if (test.read) {
            EXPECT_EQ(c->get(kSystems).text.size(), test.length);
        } else {
            try {
                c->get(kSystems);
                ADD_FAILURE() << "no error";
            } catch (const RedfishResponseError& error) {
                EXPECT_EQ(std::string(error.what()), "GET " + c->url(kSystems) +
                                                         ": the reply is longer than the limit of 32 MiB "
                                                         "(33554432 bytes)");
            }
        }
        EXPECT_EQ(requests("GET", kSystems).size(), before + 1);
    }
    EXPECT_TRUE(pauses_.empty());
    faults(json::array());
    // A transfer that was broken off in the middle must leave the client usable, which the next
    // ordinary request through the same client shows.
    EXPECT_EQ(c->get(kSystems).status_code, 200);
}

// Fetching and parsing are separate steps: get() returns a 200 whatever its body holds, try_json()
// reports a failed parse as an empty result, and json() throws.
TEST_F(ClientAgainstMock, AnAnswerThatIsNotJsonIsAResponseError) {
    faults(json::array({{{"path", kSystems}, {"status", 200}, {"text", "<html>\x1b[2J</html>"}}}));
    auto c = client();
    const Response response = c->get(kSystems);
    EXPECT_FALSE(response.try_json());
    EXPECT_THROW(response.json(), RedfishResponseError);
    faults(json::array({{{"path", kSystems}, {"status", 500}, {"text", "<html>\x1b[2J</html>"}}}));
    try {
        c->get(kSystems);
        FAIL() << "no error";
    } catch (const RedfishHTTPError& error) {
        EXPECT_EQ(error.body(), "<html>\x1b[2J</html>");
        // body() keeps the escape byte as received, while the message shows it as the visible text
        // \x1b, so that a body printed with the error cannot steer the terminal.
        EXPECT_THAT(error.what(), HasSubstr("-> HTTP 500: <html>\\x1b[2J</html>"));
    }
    // [1] is valid JSON and would pass json(); json_object() also requires that the top level is
    // an object.
    faults(json::array({{{"path", kSystems}, {"status", 200}, {"json", json::array({1})}}}));
    EXPECT_THROW(c->get(kSystems).json_object(), RedfishResponseError);
}

// The push is checked from the receiving side: the order of the parts, their names, types and file
// name, and the content by length and hash.
TEST_F(ClientAgainstMock, TheMultipartPushReachesTheBmcPartByPart) {
    TempDir dir;
    // The blank in the name must survive in the part's filename, and it is also why the path is
    // quoted for the shell further down.
    const auto package = dir.path() / "fw bundle.pldm";
    std::string content;
    // 3000 numbered lines, 28890 bytes in total. As no two lines are equal, a chunk that is lost,
    // doubled or swapped changes the hash even where the length stays right.
    for (int i = 0; i < 3000; ++i) content += "line " + std::to_string(i) + "\n";
    // The temporary stream is destroyed at the end of this statement, so the content is flushed to
    // the file before the push opens it.
    std::ofstream(package, std::ios::binary) << content;
    auto c = client();
    const Response response = c->multipart(
        DEFAULT_MULTIPART_PUSH_URI,
        {{"UpdateParameters", dump_json(Json{{"ForceUpdate", true}}), "application/octet-stream"},
         {"Note", Json::array({1, "a"}), std::nullopt}},
        {"UpdateFile", package.string(), "application/octet-stream"});
    EXPECT_EQ(response.status_code, 202);
    EXPECT_TRUE(RedfishClient::extract_task_handle(response));
    const auto sent = requests("POST", DEFAULT_MULTIPART_PUSH_URI);
    ASSERT_EQ(sent.size(), 1u);
    // libcurl can add "Expect: 100-continue" to larger uploads by itself and then waits for the
    // server's go-ahead, so its absence has to be checked.
    EXPECT_FALSE(sent[0]["headers"].contains("Expect"));
    // The announced length must equal what the mock counted, part headers and boundaries included.
    EXPECT_EQ(sent[0]["headers"]["Content-Length"], std::to_string(sent[0]["body_length"].get<long>()));
    const auto& parts = sent[0]["parts"];
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0]["name"], "UpdateParameters");
    EXPECT_EQ(parts[0]["filename"], nullptr);
    EXPECT_EQ(parts[0]["content_type"], "application/octet-stream");
    EXPECT_EQ(parts[0]["text"], "{\"ForceUpdate\": true}");
    EXPECT_EQ(parts[1]["name"], "Note");
    EXPECT_EQ(parts[1]["content_type"], nullptr);
    // The array is written with single quotes around the string, so this is not JSON text; a
    // receiver that parses the field has to expect this form.
    EXPECT_EQ(parts[1]["text"], "[1, 'a']");
    EXPECT_EQ(parts[2]["name"], "UpdateFile");
    EXPECT_EQ(parts[2]["filename"], "fw bundle.pldm");
    EXPECT_EQ(parts[2]["content_type"], "application/octet-stream");
    EXPECT_EQ(parts[2]["length"], content.size());
    const auto digest = core::run_command("sha256sum " + core::shell_quote(package.string()), 30).output;
    // sha256sum prints 64 hex digits followed by the file name, hence the cut. The hash comes from
    // a separate program that reads the file on disk.
    EXPECT_EQ(digest.substr(0, 64), parts[2]["sha256"]);
}

// The peak resident size of this process, which Linux reports in KiB. It is a high-water mark and
// does not fall when memory is freed.
long max_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST_F(ClientAgainstMock, AGigabytePackageIsStreamedFromDisk) {
#if defined(__SANITIZE_ADDRESS__)
    // GTEST_SKIP returns from the test, so in such a build nothing below it runs.
    GTEST_SKIP() << "the sanitizer's quarantine keeps freed buffers resident";
#endif
    TempDir dir;
    const auto package = dir.path() / "big.pldm";
    constexpr std::int64_t kSize = std::int64_t{1} << 30;
    std::ofstream(package).close();
    // Growing an empty file to 1 GiB leaves a hole that reads as zeros; on a file system with
    // sparse files this takes hardly any disk space or time.
    std::filesystem::resize_file(package, kSize);
    auto c = client();
    // Taken after the client is built, so that its own set-up is not counted against the push.
    const long before = max_rss_kib();
    EXPECT_EQ(
        c->multipart(DEFAULT_MULTIPART_PUSH_URI, {{"UpdateParameters", "{}", "application/octet-stream"}},
                     {"UpdateFile", package.string(), "application/octet-stream"})
            .status_code,
        202);
    // Both sides are in KiB: 64 * 1024 is 64 MiB, a sixteenth of the package. A push that loaded
    // the 1 GiB file would exceed it many times over.
    EXPECT_LT(max_rss_kib() - before, 64 * 1024) << "the package was held in memory";
    const auto sent = requests("POST", DEFAULT_MULTIPART_PUSH_URI);
    ASSERT_EQ(sent.size(), 1u);
    // Index 1, as the one form field sent with the package takes index 0.
    EXPECT_EQ(sent[0]["parts"][1]["length"], kSize);
}

// Errors and trace lines of a push carry the method label "POST(multipart)", which sets them apart
// from a plain POST to the same address.
TEST_F(ClientAgainstMock, PushAnswersAreJudgedAndTracedUnderTheMultipartLabel) {
    TempDir dir;
    const auto package = dir.path() / "p.pldm";
    std::ofstream(package) << "x";
    BMCConnectionConfig config{"127.0.0.1",
                               bmc_->user(),
                               bmc_->password(),
                               bmc_->port(),
                               bmc_->ca_bundle().string(),
                               (dir.path() / "trace.jsonl").string()};
    {
        // This constructor takes the connection settings as one struct and the sleep callback
        // separately; an empty callback is enough, since no pauses are examined here.
        RedfishClient c(config, [](double) {});
        const FilePart file{"UpdateFile", package.string(), "application/octet-stream"};
        // A 204 is a success status, yet it is outside the set accepted for a push, so it must
        // raise an error like any other unexpected status.
        faults(json::array({{{"path", std::string(DEFAULT_MULTIPART_PUSH_URI)}, {"status", 204}}}));
        try {
            c.multipart(DEFAULT_MULTIPART_PUSH_URI, {}, file);
            FAIL() << "no error";
        } catch (const RedfishHTTPError& error) {
            EXPECT_EQ(error.method(), "POST(multipart)");
            EXPECT_EQ(error.status(), 204);
        }
        faults(json::array({{{"path", std::string(DEFAULT_MULTIPART_PUSH_URI)}, {"status", 401}}}));
        EXPECT_THROW(c.multipart(DEFAULT_MULTIPART_PUSH_URI, {}, file), AuthenticationError);
    }
    const auto lines = core::splitlines(kora_installer::testing::read_file(*config.log_json));
    // Both calls threw, and both still left a line: an answer is traced even when its status is
    // then turned into an error.
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
        const json record = json::parse(line);
        EXPECT_EQ(record["method"], "POST(multipart)");
        // The trace names the path and type of the package but not its content, so a push of any
        // size adds just a short line.
        EXPECT_EQ(record["request_body"],
                  json({{"UpdateFile", {{"mime", "application/octet-stream"}, {"path", package.string()}}}}));
    }
}

TEST_F(ClientAgainstMock, AnUnreadablePackageFailsBeforeAnyRequestNamingItsCauseOnce) {
    TempDir dir;
    const std::string missing = (dir.path() / "x.pldm").string();
    const std::string directory = dir.path().string();
    // Two ways in which a path exists wrongly or not at all. The directory needs its own row
    // because on Linux opening one for reading succeeds and the failure shows only later, when it
    // is read.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {missing, "[Errno 2] No such file or directory: '" + missing + "'"},
        {directory, "[Errno 21] Is a directory: '" + directory + "'"},
    };
    auto c = client();
    for (const auto& [path, text] : cases) {
        try {
            c->multipart(DEFAULT_MULTIPART_PUSH_URI, {}, {"UpdateFile", path, "a/b"});
            ADD_FAILURE() << "pushed " << path;
        } catch (const std::system_error& error) {
            // The whole text is compared, not a part of it: std::system_error by itself appends
            // the system's message to the given text, which would name the cause twice.
            EXPECT_EQ(error.what(), text);
        }
    }
    // The package is checked before the connection is used, so a wrong path costs the BMC no
    // request.
    EXPECT_TRUE(requests().empty());
}

// The probe returns a text in every row and lets no exception out. A reply that is an object but
// lacks the state gives "<unknown>"; a refused request, a body that is not JSON or a top level
// that is not an object gives "<probe failed>".
TEST_F(ClientAgainstMock, TheUpdateServiceProbeNeverFails) {
    auto c = client();
    const std::string service(UPDATE_SERVICE_URI);
    struct Case {
        json rule;
        std::string state;
    };
    const std::vector<Case> cases = {
        {json(), "Enabled"},
        {{{"status", 200}, {"json", {{"Status", {{"State", "UnavailableOffline"}}}}}}, "UnavailableOffline"},
        {{{"status", 200}, {"json", json::object()}}, "<unknown>"},
        {{{"status", 200}, {"json", {{"Status", json::object()}}}}, "<unknown>"},
        {{{"status", 503}}, "<probe failed>"},
        {{{"status", 401}}, "<probe failed>"},
        {{{"status", 200}, {"text", "nope"}}, "<probe failed>"},
        {{{"status", 200}, {"json", json::array()}}, "<probe failed>"},
    };
    for (const Case& test : cases) {
        // Copied because the table is const and the path is still to be added; the null row must
        // be left alone, since assigning a key would turn it into an object.
        json rule = test.rule;
        if (!rule.is_null()) rule["path"] = service;
        faults(rule.is_null() ? json::array() : json::array({rule}));
        EXPECT_EQ(c->probe_update_service_state(), test.state) << test.rule.dump();
    }
}

TEST_F(ClientAgainstMock, TheReadinessWaitGivesUpWithTheLastState) {
    auto c = client();
    // With a budget of 0 seconds this returns because the mock reports a ready service at the
    // first look. The same call must throw once the state is changed below.
    c->wait_update_service_ready(0, 4);
    faults(json::array({{{"path", std::string(UPDATE_SERVICE_URI)},
                         {"status", 200},
                         {"json", {{"Status", {{"State", "UnavailableOffline"}}}}}}}));
    try {
        c->wait_update_service_ready(0, 4);
        FAIL() << "no error";
    } catch (const UpdateServiceBusy& error) {
        EXPECT_STREQ(error.what(), "UpdateService.Status.State='UnavailableOffline' after 0s");
    }
    // With no time left there is nothing to wait for, so the wait gives up without asking for a
    // pause.
    EXPECT_TRUE(pauses_.empty());
}

// Sends the password and the token along several paths, in replies, in a request body and in a log
// message, then searches both files for each spelling of them.
TEST_F(ClientAgainstMock, NeitherTraceNorRunLogHoldsTheSecrets) {
    TempDir dir;
    auto run_log = std::make_shared<infrastructure::FileHandler>((dir.path() / "run.log").string());
    auto& package = infrastructure::get_logger(infrastructure::REDFISH_PACKAGE_LOGGER);
    package.set_level(infrastructure::log_level::DEBUG);
    auto opts = options();
    // The directory "bmc" does not exist yet; the client has to create it along with the trace.
    opts.log_json_path = (dir.path() / "bmc" / "trace.jsonl").string();
    {
        RedfishClient c("127.0.0.1", bmc_->user(), bmc_->password(), opts);
        // Attached after the client was made: the sink still scrubs for it.
        package.add_handler(run_log);
        // The error path: a 401 whose body quotes the password, so that it could reach both the
        // trace and the logged error.
        faults(json::array(
            {{{"method", "GET"}, {"path", kSystems}, {"status", 401}, {"json", {{"echo", kPassword}}}}}));
        EXPECT_THROW(c.get(kSystems), AuthenticationError);
        // The success path, this time with the complete Basic token in the body of the reply.
        faults(json::array({{{"method", "GET"},
                             {"path", kSystems},
                             {"status", 200},
                             {"json", {{"echo", build_basic_token(bmc_->user(), kPassword)}}}}}));
        c.get(kSystems);
        c.post(kSystems, Json{{"Password", kPassword}}, {405});
        // A message that does not come from a request at all. It is logged while the client is
        // still alive, as the client is what makes its secrets known to the scrubbing.
        infrastructure::get_logger(CLIENT_LOGGER).info("password {} in a message", kPassword);
    }
    package.remove_handler(run_log.get());
    // Closed before the file is read, so that nothing is left in a buffer.
    run_log->close();

    const std::string trace = kora_installer::testing::read_file(*opts.log_json_path);
    const std::string log = kora_installer::testing::read_file(dir.path() / "run.log");
    const std::string token = build_basic_token(bmc_->user(), kPassword);
    for (const std::string& text : {trace, log}) {
        // The first six characters are "Basic " with its blank. Searching for the rest finds the
        // encoded credentials even where the scheme word was separated from them.
        EXPECT_THAT(text, Not(HasSubstr(token.substr(6))));
        EXPECT_THAT(text, Not(HasSubstr(kPassword)));
        EXPECT_THAT(text, Not(HasSubstr(json_escaped(kPassword))));
        // Shows that the secrets did arrive at both outputs and were replaced; without it, files
        // that never received them would pass as well.
        EXPECT_THAT(text, HasSubstr("***REDACTED***"));
    }
    // Two GETs and one POST, one line each; the log message goes to the run log and adds no line
    // to the trace.
    EXPECT_EQ(core::splitlines(trace).size(), 3u);
    EXPECT_THAT(log, HasSubstr("redfish GET https://127.0.0.1:" + std::to_string(bmc_->port()) +
                               "/redfish/v1/Systems -> 401"));
    struct stat info {};
    ASSERT_EQ(::stat(opts.log_json_path->c_str(), &info), 0);
    // Read and write for the owner and nothing for anyone else, as the trace holds the full
    // replies of the BMC.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A BMC that quotes the refused request back: the token is gone before the error text cuts the body at
// its length, so no part of it survives wherever the cut falls; the body itself is kept as received.
TEST_F(ClientAgainstMock, AnEchoedTokenLeavesNoPartOfItInTheError) {
    bmc_->set_knobs({{"echo_request", true}});
    // The first eight characters of the encoded credentials, after the six of "Basic ". A short
    // piece is searched for so that a token cut in the middle is still found.
    const std::string encoded = build_basic_token(bmc_->user(), kPassword).substr(6, 8);
    auto c = client();
    // Each x in the query makes the quoted request longer and so shifts the token within the body.
    // From 0 to 300 in steps of 5 this gives 61 positions relative to the place where the error
    // text is cut.
    for (std::size_t pad = 0; pad <= 300; pad += 5) {
        try {
            c->get("/redfish/v1/NoSuchThing?" + std::string(pad, 'x'));
            FAIL() << "no error";
        } catch (const RedfishHTTPError& error) {
            EXPECT_THAT(error.what(), Not(HasSubstr(encoded))) << pad;
            // body() still contains the complete token, unlike what(), so the two are not
            // interchangeable when an error is printed.
            EXPECT_THAT(error.body(),
                        HasSubstr("Authorization: " + build_basic_token(bmc_->user(), kPassword)));
        }
    }
}

TEST_F(ClientAgainstMock, CtrlCEndsARequestThatWaitsForTheBmc) {
    // The mock holds the request for 20 seconds, longer than the 5 seconds the child allows, so an
    // early end can come from the signal but not from an answer.
    faults(json::array({{{"path", kSystems}, {"hang", true}, {"hang_seconds", 20}}}));
    // The interrupt flag stays raised for the rest of a process, so the run that raises it is a child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Installed after the fork, so the test process itself keeps its own handling of SIGINT.
        core::install_interrupt_handler();
        // Ctrl-C once the BMC holds the request.
        std::thread([this] {
            // Waiting for the log entry makes sure that the signal hits a transfer in progress and
            // not the set-up before it.
            kora_installer::testing::eventually([this] { return !requests("GET", kSystems).empty(); });
            ::kill(::getpid(), SIGINT);
        }).detach();
        const auto start = std::chrono::steady_clock::now();
        try {
            // The read time-out of 30 seconds lies beyond the 20 seconds of the hang, so it cannot
            // be what ends the request. Exit code 0 means interrupted in time, 2 interrupted too
            // late, and 1 an answer or another exception. _exit skips destructors and exit
            // handlers, so the child does not tear down what it shares with the parent.
            client({10, 30})->get(kSystems);
        } catch (const core::Interrupted&) {
            ::_exit(std::chrono::steady_clock::now() - start < std::chrono::seconds(5) ? 0 : 2);
        } catch (...) {
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WIFEXITED comes first because the exit code has a meaning only for a child that ended by
    // itself; one killed by the signal fails here too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A port on loopback that this test holds. Listening, it never answers: the kernel completes the TCP
// handshake, the TLS handshake then waits. Only bound, it refuses every connection, and since it stays
// bound no other test running at the same time can take it over.
class SilentListener {
  public:
    explicit SilentListener(bool listening = true) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port is 0 and bind lets the kernel choose a free one.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        if (listening) ::listen(fd_, 16);
        // The chosen port is known only after bind, and getsockname reads it back in network byte
        // order.
        socklen_t length = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
        port_ = ntohs(addr.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    int port() const { return port_; }

  private:
    int fd_;
    int port_;
};

// A failed connection means that no request has been sent yet, so repeating is harmless even for
// POST, which is not repeated after a status or a read time-out.
TEST(ClientTransport, ConnectFailuresAreRetriedForEveryMethod) {
    const SilentListener refusing(false);
    const SilentListener silent;
    struct Case {
        int port;
        Timeouts timeout;
        const char* text;
    };
    // The refused row has time to spare and fails at once. In the silent row TCP connects, so the
    // 0.2 seconds run out during the TLS handshake: the connect time-out covers that as well.
    for (const Case& test : {Case{refusing.port(),
                                  {5, 5},
                                  "could not reach BMC (ConnectionError: [Errno 111] Connection refused)"},
                             Case{silent.port(), {0.2, 5}, "could not reach BMC (ConnectTimeout: "}}) {
        std::vector<double> pauses;
        ClientOptions options;
        options.port = test.port;
        options.timeout = test.timeout;
        // Captures a local of this loop round by reference; the client is declared after it and
        // therefore destroyed before it.
        options.sleep = [&](double s) { pauses.push_back(s); };
        RedfishClient c("127.0.0.1", "u", "p", options);
        try {
            c.post("/redfish/v1/x", Json::object());
            FAIL() << "no error";
        } catch (const RedfishConnectionError& error) {
            EXPECT_THAT(error.what(), HasSubstr(test.text));
        }
        // Three pauses, thus four attempts, the same back-off as for the statuses that GET
        // retries.
        EXPECT_THAT(pauses, ElementsAre(0, 1, 2));
    }
}

// libcurl would otherwise send every request to the proxies of the environment.
TEST_F(ClientAgainstMock, ProxiesOfTheEnvironmentAreNotUsed) {
    // Bound but not listening, so a client that did use the proxy would be refused and the GET
    // below would fail.
    const SilentListener dead(false);
    const std::string proxy = "http://127.0.0.1:" + std::to_string(dead.port());
    // Both spellings are set because libcurl reads the variable for https in lower case and in
    // upper case.
    kora_installer::testing::ScopedEnv https("https_proxy", proxy);
    kora_installer::testing::ScopedEnv https_upper("HTTPS_PROXY", proxy);
    kora_installer::testing::ScopedEnv all("ALL_PROXY", proxy);
    kora_installer::testing::ScopedEnv http("http_proxy", proxy);
    EXPECT_EQ(client()->get(kSystems).status_code, 200);
    EXPECT_EQ(requests("GET", kSystems).size(), 1u);
}

// Each cause of a failed handshake ends the error with its own remedy, or with none.
TEST_F(ClientAgainstMock, ATlsFailureEndsWithTheRemedyOfItsCause) {
    struct Case {
        const char* tls;  // what the mock serves
        bool ca_given;    // else the system store, which does not know the mock's CA
        std::string end;
    };
    // The first row takes the normal certificate but checks it against the system store. The
    // second knows the CA and fails on the name. The third meets a server without TLS, and its
    // text ends at the closing bracket, as there is no remedy to add.
    const std::vector<Case> cases = {
        {"server", false,
         "unable to get local issuer certificate); the BMC's CA must be in the system trust store (see "
         "README)"},
        {"other_name", true,
         "no alternative certificate subject name matches target host name '127.0.0.1'); the BMC's "
         "certificate does not name the host given to --dpu-bmc"},
        {"plain", true, "wrong version number)"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.tls);
        bmc_->set_knobs({{"tls", test.tls}});
        pauses_.clear();
        auto opts = options();
        // The verify option takes either a path to a CA bundle or a bool; true replaces the mock's
        // bundle with the system store.
        if (!test.ca_given) opts.verify = true;
        // Any credentials will do, as the handshake fails before a request could carry them.
        RedfishClient c("127.0.0.1", "u", "p", opts);
        try {
            c.get(kSystems);
            ADD_FAILURE() << "no error";
        } catch (const RedfishConnectionError& error) {
            EXPECT_THAT(error.what(), HasSubstr("could not reach BMC (SSLError: "));
            EXPECT_THAT(error.what(), ::testing::EndsWith(test.end));
        }
        // A failed handshake is retried like a refused connection, even though its cause, such as
        // a wrong name, may well be permanent.
        EXPECT_THAT(pauses_, ElementsAre(0, 1, 2));
    }
    bmc_->set_knobs({{"tls", "server"}});
    auto opts = options();
    opts.verify = false;
    // The certificate that failed against the system store in the first row is accepted once
    // checking is switched off.
    RedfishClient unchecked("127.0.0.1", bmc_->user(), bmc_->password(), opts);
    EXPECT_EQ(unchecked.get(kSystems).status_code, 200);
}

// libcurl's result code and OpenSSL's verdict on the chain pick the remedy that the error names.
TEST(ClientTlsHint, TheResultCodeAndTheCertificateVerdictPickTheHint) {
    const std::string ca = "; the BMC's CA must be in the system trust store (see README)";
    const std::string name = "; the BMC's certificate does not name the host given to --dpu-bmc";
    struct Case {
        int code;
        long verify_result;  // X509_V_ERR_*
        std::string hint;
    };
    // The certificate verdict counts only together with CURLE_PEER_FAILED_VERIFICATION: 20 gives
    // the CA hint there and none after a failed connect or a time-out. Within that code, 0 and 1
    // mean that the chain was not at fault and so point to the host name, while an expired
    // certificate has no hint.
    const std::vector<Case> cases = {
        {CURLE_PEER_FAILED_VERIFICATION, 20, ca},    // unable to get local issuer certificate
        {CURLE_PEER_FAILED_VERIFICATION, 19, ca},    // self-signed certificate in chain
        {CURLE_PEER_FAILED_VERIFICATION, 18, ca},    // self-signed leaf
        {CURLE_PEER_FAILED_VERIFICATION, 2, ca},     // unable to get issuer certificate
        {CURLE_PEER_FAILED_VERIFICATION, 21, ca},    // unable to verify the first certificate
        {CURLE_PEER_FAILED_VERIFICATION, 62, name},  // OpenSSL's host name check
        {CURLE_PEER_FAILED_VERIFICATION, 64, name},  // OpenSSL's IP address check
        {CURLE_PEER_FAILED_VERIFICATION, 1, name},   // libcurl's own check, the chain's verdict unset
        {CURLE_PEER_FAILED_VERIFICATION, 0, name},   // libcurl's own check after a passed chain
        {CURLE_PEER_FAILED_VERIFICATION, 10, ""},    // expired
        {CURLE_SSL_CONNECT_ERROR, 1, ""},            // no TLS spoken
        {CURLE_SSL_CONNECT_ERROR, 20, ""},
        {CURLE_SSL_CACERT_BADFILE, 0, ""},
        {CURLE_COULDNT_CONNECT, 0, ""},
        {CURLE_OPERATION_TIMEDOUT, 20, ""},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(failure_hint(classify_transfer_failure(test.code, false, test.verify_result)), test.hint)
            << test.code << " " << test.verify_result;
    }
}

TEST(ClientAddresses, BaseAndUrlJoinAsGiven) {
    RedfishClient standard("bmc.example", "u", "p");
    // A port other than the default appears in the base address; the client without one leaves it
    // out.
    RedfishClient other("10.0.0.5", "u", "p", {.port = 8443});
    EXPECT_EQ(standard.base(), "https://bmc.example");
    EXPECT_EQ(other.base(), "https://10.0.0.5:8443");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/redfish/v1", "https://bmc.example/redfish/v1"},
        {"redfish/v1", "https://bmc.example/redfish/v1"},
        {"", "https://bmc.example/"},
        {"/a//b?x=1 2", "https://bmc.example/a//b?x=1 2"},
        {"https://elsewhere/x", "https://elsewhere/x"},
        {"http://elsewhere/x", "http://elsewhere/x"},
        {"HTTPS://elsewhere/x", "https://bmc.example/HTTPS://elsewhere/x"},
    };
    for (const auto& [path, address] : cases) EXPECT_EQ(standard.url(path), address) << path;
    // An empty host is refused in the constructor, before an address without a host could be
    // built.
    EXPECT_THROW(RedfishClient("", "u", "p"), std::invalid_argument);
}

TEST(ClientTrace, AnUnopenableTraceLeavesNoClientAndNoRegisteredSecret) {
    TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    ClientOptions options;
    // The parent of the trace is an ordinary file, so neither the directory nor the trace can be
    // created.
    options.log_json_path = (dir.path() / "file" / "trace.jsonl").string();
    EXPECT_ANY_THROW(RedfishClient("h", "u", "secret-xyz", options));
    // A constructor that throws never gets its destructor run, so the secret must not stay
    // registered on that path. The text coming back unchanged shows that nothing scrubs for it.
    EXPECT_EQ(infrastructure::scrub_registered_secrets("secret-xyz"), "secret-xyz");
    // The path exists this time but is a directory, and the error has to name it and its cause in
    // the same form as for an unreadable package.
    options.log_json_path = dir.path().string();
    try {
        RedfishClient("h", "u", "secret-xyz", options);
        ADD_FAILURE() << "a directory taken as the trace";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.what(), "[Errno 21] Is a directory: '" + dir.path().string() + "'");
    }
}

}  // namespace
}  // namespace kora_installer::utils::redfish
