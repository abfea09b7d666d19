#include "kora_installer/utils/redfish/retry_policy.hpp"

#include <gtest/gtest.h>

namespace kora_installer::utils::redfish {
namespace {

using Outcome = RetryBudget::Verdict::Outcome;

// One event of a request's life: a failure of that kind, or an answer with that status (and
// Retry-After); what the budget makes of it: the pause, or the end.
struct Event {
    std::optional<FailureKind> failure;
    int status = 0;
    std::optional<std::string> retry_after;
};
struct Step {
    Event event;
    std::optional<double> pause;  // absent: the attempt's outcome stands
    Outcome outcome = Outcome::Retry;
};

Step fail(FailureKind kind, std::optional<double> pause) {
    return {{kind, 0, std::nullopt}, pause, pause ? Outcome::Retry : Outcome::Accept};
}
Step answer(int status, Outcome outcome, double pause = 0, std::optional<std::string> retry_after = {}) {
    return {{std::nullopt, status, retry_after},
            outcome == Outcome::Retry ? std::optional(pause) : std::nullopt,
            outcome};
}

TEST(RetryPolicy, BudgetsPausesAndMethods) {
    using K = FailureKind;
    struct Case {
        std::string name;
        std::string method;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"refused four times, POST too",
         "POST",
         {fail(K::ConnectFailed, 0), fail(K::ConnectFailed, 1), fail(K::ConnectFailed, 2),
          fail(K::ConnectFailed, std::nullopt)}},
        {"TLS failures of every cause within the total",
         "GET",
         {fail(K::TlsUntrustedIssuer, 0), fail(K::TlsNameMismatch, 1), fail(K::TlsFailed, 2),
          fail(K::TlsFailed, std::nullopt)}},
        {"an oversized reply is not retried", "GET", {fail(K::ReplyTooLarge, std::nullopt)}},
        {"a read time-out is never retried", "GET", {fail(K::ReadTimeout, std::nullopt)}},
        {"a lost connection is never retried", "PATCH", {fail(K::ConnectionLost, std::nullopt)}},
        {"redirect loops are not retried", "GET", {fail(K::TooManyRedirects, std::nullopt)}},
        {"503 four times",
         "GET",
         {answer(503, Outcome::Retry, 0), answer(503, Outcome::Retry, 1), answer(503, Outcome::Retry, 2),
          answer(503, Outcome::Exhausted)}},
        {"mixed causes share the total",
         "GET",
         {fail(K::ConnectFailed, 0), answer(502, Outcome::Retry, 1), fail(K::ConnectTimeout, 2),
          answer(504, Outcome::Exhausted)}},
        {"POST answers stand", "POST", {answer(503, Outcome::Accept)}},
        {"HEAD is retried like GET", "HEAD", {answer(504, Outcome::Retry, 0), answer(200, Outcome::Accept)}},
        {"Retry-After replaces the back-off",
         "GET",
         {answer(503, Outcome::Retry, 0), answer(503, Outcome::Retry, 30, "30"),
          answer(200, Outcome::Accept)}},
        {"a Retry-After of 0 keeps the back-off",
         "GET",
         {answer(503, Outcome::Retry, 0), answer(503, Outcome::Retry, 1, "0")}},
        {"429 only with Retry-After",
         "GET",
         {answer(429, Outcome::Retry, 5, "5"), answer(429, Outcome::Accept)}},
        {"413 with an empty Retry-After stands", "GET", {answer(413, Outcome::Accept, 0, "")}},
        {"other statuses stand", "GET", {answer(500, Outcome::Accept)}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        RetryBudget budget(test.method);
        for (const Step& step : test.steps) {
            if (step.event.failure) {
                EXPECT_EQ(budget.after_failure(*step.event.failure), step.pause);
            } else {
                const auto verdict = budget.after_response(step.event.status, step.event.retry_after);
                EXPECT_EQ(verdict.outcome, step.outcome);
                if (step.pause) {
                    EXPECT_EQ(verdict.pause_s, *step.pause);
                }
            }
        }
    }
}

TEST(RetryPolicy, RetryAfterValues) {
    const auto now = std::chrono::system_clock::from_time_t(784111777);  // Sun, 06 Nov 1994 08:49:37 GMT
    const std::vector<std::pair<std::string, std::optional<double>>> cases = {
        {"120", 120.0},
        {" 7 ", 7.0},
        {"21601", 21600.0},
        {"99999999999999", 21600.0},
        {"Sun, 06 Nov 1994 08:50:37 GMT", 60.0},
        {"Sun, 06 Nov 1994 08:00:00 GMT", 0.0},
        {"-5", std::nullopt},
        {"1.5", std::nullopt},
        {"soon", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [value, seconds] : cases) EXPECT_EQ(parse_retry_after(value, now), seconds) << value;
}

TEST(RetryPolicy, KindNamesFollowTheMethod) {
    EXPECT_EQ(failure_kind_name(FailureKind::ReadTimeout, "GET"), "ConnectionError");
    EXPECT_EQ(failure_kind_name(FailureKind::ReadTimeout, "POST"), "ReadTimeout");
    EXPECT_EQ(failure_kind_name(FailureKind::ConnectTimeout, "POST"), "ConnectTimeout");
    for (const FailureKind tls :
         {FailureKind::TlsUntrustedIssuer, FailureKind::TlsNameMismatch, FailureKind::TlsFailed})
        EXPECT_EQ(failure_kind_name(tls, "GET"), "SSLError");
    EXPECT_EQ(failure_kind_name(FailureKind::ConnectFailed, "PATCH"), "ConnectionError");
}

}  // namespace
}  // namespace kora_installer::utils::redfish
