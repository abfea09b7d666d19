/*
 * Decides whether a request is sent again and how many seconds to wait first; the waiting is left
 * to the caller. A RetryBudget holds the state of one request: after_failure handles attempts
 * without an answer, after_response those with one. Both draw on total_ and advance retries_, so
 * the back-off keeps growing across a mix of the two, while narrower counters limit single causes.
 */
#include "kora_installer/utils/redfish/retry_policy.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "kora_installer/utils/core/text.hpp"

namespace kora_installer::utils::redfish {
namespace {

bool retries_on_status(std::string_view method) {
    return method == "GET" || method == "HEAD";
}

// "Sun, 06 Nov 1994 08:49:37 GMT", the one date form servers send.
std::optional<std::time_t> parse_http_date(std::string_view text) {
    std::tm tm{};
    const std::string value(text);
    const char* end = strptime(value.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    // Text left over after "GMT" makes the whole value invalid.
    if (!end || *end != '\0') return std::nullopt;
    // timegm reads the fields as UTC; mktime would shift the result by the local time zone.
    return timegm(&tm);
}

}  // namespace

std::string failure_kind_name(FailureKind kind, std::string_view method) {
    switch (kind) {
        case FailureKind::ConnectTimeout:
            return "ConnectTimeout";
        case FailureKind::TlsUntrustedIssuer:
        case FailureKind::TlsNameMismatch:
        case FailureKind::TlsFailed:
            return "SSLError";
        case FailureKind::ReadTimeout:
            // A read timeout is named by method: "ConnectionError" for GET and HEAD, "ReadTimeout"
            // for the others.
            return retries_on_status(method) ? "ConnectionError" : "ReadTimeout";
        case FailureKind::TooManyRedirects:
            return "TooManyRedirects";
        case FailureKind::InvalidAddress:
            return "InvalidURL";
        case FailureKind::ReplyTooLarge:
            return "ReplyTooLarge";
        case FailureKind::ConnectFailed:
        case FailureKind::ConnectionLost:
        case FailureKind::Other:
            break;
    }
    return "ConnectionError";
}

std::optional<double> parse_retry_after(std::string_view value, std::chrono::system_clock::time_point now) {
    const std::string text = core::strip(value);
    if (text.empty()) return std::nullopt;
    double seconds = 0;
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Long digit runs go straight to the maximum, because std::stod throws when a number is
        // out of range for a double.
        seconds = text.size() > 9 ? RETRY_AFTER_MAX_S : std::stod(text);
    } else if (const auto date = parse_http_date(text)) {
        // A date already past gives 0, not a negative wait; one seven seconds ahead of now gives
        // 7.
        seconds = std::max(0.0, static_cast<double>(*date - std::chrono::system_clock::to_time_t(now)));
    } else {
        return std::nullopt;
    }
    return std::min(seconds, RETRY_AFTER_MAX_S);
}

RetryBudget::RetryBudget(std::string method) : method_(std::move(method)) {}

// Call after retries_ has been advanced: the first retry waits 0 s, the second 1 s, the third 2 s,
// the fourth 4 s.
double RetryBudget::backoff() const {
    return retries_ <= 1 ? 0.0 : 0.5 * std::pow(2.0, retries_ - 1);
}

std::optional<double> RetryBudget::after_failure(FailureKind kind) {
    switch (kind) {
        case FailureKind::ConnectFailed:
        case FailureKind::ConnectTimeout:
            --connect_;
            break;
        case FailureKind::ReadTimeout:
        case FailureKind::ConnectionLost:
            --read_;
            break;
        case FailureKind::TlsUntrustedIssuer:
        case FailureKind::TlsNameMismatch:
        case FailureKind::TlsFailed:
        case FailureKind::Other:
            break;
        case FailureKind::TooManyRedirects:
        case FailureKind::InvalidAddress:
        // The same request would only bring the same answer again.
        case FailureKind::ReplyTooLarge:
            return std::nullopt;
    }
    --total_;
    // Tested below zero after the decrement, so a counter of n allows n retries and a counter of 0
    // refuses the first.
    if (total_ < 0 || connect_ < 0 || read_ < 0) return std::nullopt;
    ++retries_;
    return backoff();
}

RetryBudget::Verdict RetryBudget::after_response(int status, const std::optional<std::string>& retry_after,
                                                 std::chrono::system_clock::time_point now) {
    if (!retries_on_status(method_)) return {};
    const bool has_retry_after = retry_after && !retry_after->empty();
    // 413 and 429 are retried only when the server sent a Retry-After; the three gateway statuses
    // are retried without one. Other answers leave the counters untouched.
    const bool retried = status == 502 || status == 503 || status == 504 ||
                         ((status == 413 || status == 429) && has_retry_after);
    if (!retried) return {};
    --status_;
    --total_;
    if (total_ < 0 || status_ < 0) return {Verdict::Exhausted, 0};
    ++retries_;
    const std::optional<double> asked = has_retry_after ? parse_retry_after(*retry_after, now) : std::nullopt;
    // A Retry-After of 0 (or one that does not parse) falls back to the back-off.
    return {Verdict::Retry, asked && *asked > 0 ? *asked : backoff()};
}

}  // namespace kora_installer::utils::redfish
