// Every failure the Redfish side raises is one of these kinds, so callers tell failures apart by kind
// and never by message text. `redfish_error_summary` turns any failure into the one line an operator
// sees; the full request and answer stay in the request trace and the run log.
//
// Texts from the BMC reach the terminal through these texts, so control characters in them are shown
// as escapes (escaped_peer_text, which scrubs the run's secrets first): the kinds built from BMC data do
// it themselves; code that builds a one-message kind from BMC data escapes that data first. The
// attributes keep the data as received.
#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kora_installer::utils::redfish {

class RedfishError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// An answer whose status the request did not accept. The text holds the first 300 characters of the
// body, the run's secrets scrubbed before the cut, with control characters made visible; `body()` is
// the whole body as received.
class RedfishHTTPError : public RedfishError {
  public:
    RedfishHTTPError(const std::string& method, const std::string& url, int status,
                     const std::string& body = "");
    const std::string& method() const { return method_; }
    const std::string& url() const { return url_; }
    int status() const { return status_; }
    const std::string& body() const { return body_; }

  protected:
    RedfishHTTPError(const std::string& text, const std::string& method, const std::string& url, int status,
                     const std::string& body);

  private:
    std::string method_;
    std::string url_;
    int status_;
    std::string body_;
};

// 401 or 403: the BMC refused the credentials. Never retried; the body is never part of the text.
class AuthenticationError : public RedfishHTTPError {
  public:
    AuthenticationError(const std::string& method, const std::string& url, int status,
                        const std::string& body = "");
};

// The BMC could not be reached (no route, refused, time-out, TLS failure, retries spent).
class RedfishConnectionError : public RedfishError {
  public:
    using RedfishError::RedfishError;
};

// The BMC answered with an accepted status, but its body is not JSON or not of the shape the caller
// needs. Text: method + " " + url + ": " + detail.
class RedfishResponseError : public RedfishError {
  public:
    RedfishResponseError(const std::string& method, const std::string& url, const std::string& detail);
    const std::string& method() const { return method_; }
    const std::string& url() const { return url_; }
    const std::string& detail() const { return detail_; }

  private:
    std::string method_;
    std::string url_;
    std::string detail_;
};

// An address that is not on the configured BMC (another host or port, plain http, credentials in the
// address): the client refuses it before anything is sent, so the credentials never leave for it.
class ForeignAddressError : public RedfishError {
  public:
    using RedfishError::RedfishError;
};

class TaskFailed : public RedfishError {
  public:
    TaskFailed(const std::string& task_id, const std::string& message_id, const std::string& message);
    const std::string& task_id() const { return task_id_; }
    const std::string& message_id() const { return message_id_; }
    const std::string& message() const { return message_; }

  private:
    std::string task_id_;
    std::string message_id_;
    std::string message_;
};

class TaskTimeout : public RedfishError {
  public:
    using RedfishError::RedfishError;
};

class PLDMStagingIncomplete : public RedfishError {
  public:
    using RedfishError::RedfishError;
};

class UpdateServiceBusy : public RedfishError {
  public:
    using RedfishError::RedfishError;
};

class InventoryError : public RedfishError {
  public:
    using RedfishError::RedfishError;
};

class VersionGateError : public RedfishError {
  public:
    using RedfishError::RedfishError;
};

class IPMIError : public RedfishError {
  public:
    using RedfishError::RedfishError;
};

class InsertMediaError : public RedfishError {
  public:
    InsertMediaError(const std::string& message_id, const std::string& message);
    const std::string& message_id() const { return message_id_; }
    const std::string& message() const { return message_; }

  private:
    std::string message_id_;
    std::string message_;
};

class InsertMediaNotConfirmed : public RedfishError {
  public:
    using RedfishError::RedfishError;
};

class StaleMediaEjectFailed : public RedfishError {
  public:
    using RedfishError::RedfishError;
};

// The console line for any failure: the authentication text for an AuthenticationError (never the
// body); for another RedfishHTTPError the first ExtendedInfo entry's Resolution or Message, else
// "method url -> HTTP status"; for everything else its own text. Control characters are shown visibly.
// Never throws.
std::string redfish_error_summary(const std::exception& exc);

// The operator-facing line of a Redfish error body ({"error": {"@Message.ExtendedInfo": [{...}]}}):
// the first entry's stripped Resolution unless it is empty or "none" in any case, else its stripped
// Message; absent for anything else, a body that is not JSON included.
std::optional<std::string> extended_info_line(std::string_view body);

}  // namespace kora_installer::utils::redfish
