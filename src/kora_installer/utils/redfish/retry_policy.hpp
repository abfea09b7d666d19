// The retry policy of one request, apart from the network so it can be tested alone. Every request
// starts with the whole budget: at most 3 retries in all; failures to connect are retried (3 times) for
// every method, failures after the request went out never; GET and HEAD answered 502, 503 or 504 (or
// 413 and 429 carrying Retry-After) are retried 3 times, other methods' answers stand. No pause before
// the first retry, then 1 s and 2 s, or what Retry-After asks (at most 21600 s).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kora_installer::utils::redfish {

enum class FailureKind {
    ConnectFailed,   // refused, no route, name not resolved
    ConnectTimeout,  // no connection within the connect time-out
    // The TLS handshake or the certificate check, by cause: the operator's remedy differs.
    TlsUntrustedIssuer,  // the certificate's issuer is not in the trust store
    TlsNameMismatch,     // the certificate does not name the host asked for
    TlsFailed,           // any other TLS failure (no TLS spoken, no cipher in common, expired, ...)
    ReadTimeout,         // no data within the read time-out after the request went out
    ConnectionLost,      // the connection broke after the request went out
    TooManyRedirects,
    InvalidAddress,
    ReplyTooLarge,  // an answer came whose body would pass REPLY_BODY_LIMIT_BYTES: its transfer was ended
    Other,
};

// The transport's name of a failure in the error text: "ConnectionError", "ConnectTimeout",
// "SSLError" (every TLS kind), "ReadTimeout" (a read time-out of a POST or PATCH; of a GET or HEAD it is
// a "ConnectionError"), "TooManyRedirects", "InvalidURL", "ReplyTooLarge".
std::string failure_kind_name(FailureKind kind, std::string_view method);

inline constexpr double RETRY_AFTER_MAX_S = 21600;

// Seconds that a Retry-After value asks for: a whole number of seconds or an HTTP date (less `now`,
// never below 0), at most RETRY_AFTER_MAX_S; absent when it is neither.
std::optional<double> parse_retry_after(std::string_view value, std::chrono::system_clock::time_point now);

class RetryBudget {
  public:
    // `method` is what is sent on the wire ("GET", "POST", ...).
    explicit RetryBudget(std::string method);

    // After a failed attempt: the pause before the next one, or absent when the failure stands.
    std::optional<double> after_failure(FailureKind kind);

    struct Verdict {
        enum Outcome { Accept, Retry, Exhausted } outcome = Accept;
        double pause_s = 0;
    };
    // After an answer. Exhausted: a retried status with no budget left, which fails the request as
    // "too many <status> error responses".
    Verdict after_response(int status, const std::optional<std::string>& retry_after,
                           std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

    int retries() const { return retries_; }

  private:
    double backoff() const;
    std::string method_;
    int total_ = 3;
    int connect_ = 3;
    int read_ = 0;
    int status_ = 3;
    int retries_ = 0;
};

}  // namespace kora_installer::utils::redfish
