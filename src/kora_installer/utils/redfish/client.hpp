// The one HTTPS session to the Redfish service of one BMC. Every Redfish request of the program goes
// through a RedfishClient: it turns a path into an address on the BMC, sends it with the BMC
// credentials, retries within a fixed policy, records every answer (request_trace.hpp) and turns every
// failure into a RedfishError: a transport failure into RedfishConnectionError, a reply body past
// REPLY_BODY_LIMIT_BYTES into RedfishResponseError, a refused status into AuthenticationError (401, 403)
// or RedfishHTTPError.
//
// A client is made, used and closed on one thread. It keeps one libcurl handle, and so its connections,
// from request to request.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kora_installer/utils/infrastructure/log_tree.hpp"
#include "kora_installer/utils/redfish/config.hpp"
#include "kora_installer/utils/redfish/constants.hpp"
#include "kora_installer/utils/redfish/http_transport.hpp"
#include "kora_installer/utils/redfish/json_text.hpp"
#include "kora_installer/utils/redfish/request_trace.hpp"
#include "kora_installer/utils/redfish/response.hpp"

namespace kora_installer::utils::redfish {

inline constexpr std::string_view CLIENT_LOGGER = "kora_installer.utils.redfish.client";

// One attempt of a request: the answer, or the failure to get one.
using TransportFn = std::function<std::variant<Response, TransportFailure>(
    const std::string& method, const std::string& url, const RequestBody& body)>;

struct ClientOptions {
    int port = 443;
    VerifySetting verify = true;
    Timeouts timeout{};
    std::optional<std::string> log_json_path{};  // absent or empty: no request trace
    // Pauses between retries, in seconds (0 included); empty sleeps for real, and Ctrl-C ends the sleep
    // with core::Interrupted. Tests record them.
    std::function<void(double)> sleep{};
    // Answers every attempt in place of the network, as a stand-in BMC does; empty: HTTPS through libcurl.
    TransportFn transport{};
};

// One field of a multipart form: the part carries the value's text form (a text as it is, anything
// else as repr()) and the content type when one is given. No field part has a file name. In the trace
// a field with a content type stands as {"value", "content_type"}, one without as its value.
struct FormField {
    std::string name;
    Json value;
    std::optional<std::string> content_type{};
};

// The file part of a multipart form: its bytes are streamed from the file, its file name is the path's
// last component.
struct FilePart {
    std::string name;
    std::string path;
    std::string content_type;
};

class RedfishClient {
  public:
    // Throws std::invalid_argument("host is required") for an empty host, before anything is opened;
    // a trace file that cannot be opened throws std::system_error and leaves no client.
    RedfishClient(std::string host, std::string user, std::string password, ClientOptions options = {});
    // host, user, password, port, verify, timeout and log_json of the record.
    explicit RedfishClient(const BMCConnectionConfig& config, std::function<void(double)> sleep = nullptr);
    // Leaving the scope closes the client; a failure to close is logged and swallowed here, so an error
    // that ends the scope is the one the caller sees. Call close() to hear of the failure.
    ~RedfishClient();
    RedfishClient(const RedfishClient&) = delete;
    RedfishClient& operator=(const RedfishClient&) = delete;

    const std::string& host() const { return host_; }
    int port() const { return port_; }
    const std::string& user() const { return user_; }
    const VerifySetting& verify() const { return verify_; }
    const Timeouts& timeout() const { return timeout_; }
    // "https://" + host, plus ":" + port when the port is not 443.
    const std::string& base() const { return base_; }

    // An address that begins with "http://" or "https://" comes back unchanged; any other text is a
    // path: base + ("/" when it lacks one) + path, nothing else changed.
    std::string url(std::string_view path) const;

    // Each verb: address, send (with retries), record, judge the status against `ok`, return.
    // An address off the configured BMC throws ForeignAddressError before anything is sent.
    Response get(std::string_view path, const StatusList& ok = {200});
    // Without a body the POST sends zero bytes; with one, its JSON text.
    Response post(std::string_view path, const std::optional<Json>& json_body = std::nullopt,
                  const StatusList& ok = UPDATE_OK_STATUS);
    Response patch(std::string_view path, const Json& json_body, const StatusList& ok = {200, 202, 204});
    // A multipart/form-data POST, traced as "POST(multipart)": the fields in order, the file last,
    // streamed from disk with its length known and "Expect:" sent empty. A file that cannot be opened
    // throws std::system_error before anything is sent.
    Response multipart(std::string_view path, const std::vector<FormField>& fields, const FilePart& file,
                       const StatusList& ok = UPDATE_OK_STATUS);

    // The task the BMC started: the body's non-empty "@odata.id", else the "Location" header without
    // its trailing "/" and one trailing "/Monitor"; absent when neither names one. An "@odata.id" that
    // holds U+FFFD (a byte or an escape the reading could not decode) gives way to a non-empty "Location".
    static std::optional<std::string> extract_task_handle(const Response& response);
    // UpdateService Status.State, "<unknown>" without one, "<probe failed>" (and a debug line) on any
    // failure. Never throws a RedfishError.
    std::string probe_update_service_state();
    // Polls until Status.State is "Enabled"; UpdateServiceBusy when the budget runs out first. No flow
    // calls it.
    void wait_update_service_ready(double timeout_s = 180.0, double poll_s = 4.0);

    // Opens the JSON-lines request trace (owner-only, appended); a second call does nothing.
    void enable_json_log(const std::string& path);
    // Closes the trace, takes the redactor out of the logging sink and closes the session. A failure to
    // close the trace file throws std::system_error (the later steps are then not done). A second close
    // is harmless.
    void close();

  private:
    // Sends with retries, records the answer, judges its status.
    Response send(const std::string& method_label, const std::string& wire_method, std::string_view path,
                  const RequestBody& body, const std::optional<Json>& body_preview, const StatusList& ok);
    void log_request(const Response& response, const std::optional<Json>& body_preview);
    void pause(double seconds) const;

    std::string host_;
    int port_;
    std::string user_;
    std::string password_;
    VerifySetting verify_;
    Timeouts timeout_;
    std::string base_;
    std::function<void(double)> sleep_;
    TransportFn transport_fn_;
    std::shared_ptr<CredentialRedactor> redactor_;
    bool redactor_registered_ = false;
    std::unique_ptr<infrastructure::Logger> trace_log_;
    std::shared_ptr<infrastructure::FileHandler> json_handler_;
    std::unique_ptr<HttpTransport> transport_;
};

// What the operator can do about a failure to reach the BMC, as the end of its error text: for a TLS
// failure the cause's remedy (trust the BMC's CA; give the name its certificate holds), else nothing.
std::string failure_hint(FailureKind kind);

// Judges an answer's status: returns when it is in `ok`; else AuthenticationError for 401 and 403 and
// RedfishHTTPError for any other status, each with the body re-written as JSON (members in the order
// received) or, when it is not JSON, as received.
void check_status(const std::string& method, const std::string& url, const Response& response,
                  const StatusList& ok);

}  // namespace kora_installer::utils::redfish
