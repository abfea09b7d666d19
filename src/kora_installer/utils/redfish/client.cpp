/*
 * Carries out Redfish requests against one BMC. Each verb prepares a body and hands it to send(),
 * which resolves the address, refuses one outside the configured BMC, and repeats attempts for as
 * long as the retry budget allows. The answer that ends the loop is logged first and judged
 * against the accepted statuses second. The constructor registers a redactor for the credentials
 * before the trace can open, and close() undoes this in reverse: trace, redactor, transport. The
 * destructor relies on the registration flag to finish what a failed close left behind.
 */
#include "kora_installer/utils/redfish/client.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "kora_installer/utils/core/interrupt.hpp"
#include "kora_installer/utils/core/os_error.hpp"
#include "kora_installer/utils/core/quoted_text.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/redfish/exceptions.hpp"
#include "kora_installer/utils/redfish/retry_policy.hpp"

namespace kora_installer::utils::redfish {
namespace {

infrastructure::Logger& log() {
    static infrastructure::Logger& logger = infrastructure::get_logger(CLIENT_LOGGER);
    return logger;
}

// The authority ("host[:port]") of an absolute address, lower-cased, and whether it is https.
struct Authority {
    bool https = false;
    std::string host_port;
    bool has_user_info = false;
};

Authority authority_of(std::string_view address) {
    Authority result;
    std::string_view rest;
    if (core::starts_with(address, "https://")) {
        result.https = true;
        rest = address.substr(8);
    } else {
        rest = address.substr(7);
    }
    // The path, query and fragment go first, so that an "@" inside them is not taken for user
    // info.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
        result.has_user_info = true;
        rest = rest.substr(at + 1);
    }
    result.host_port = core::to_lower_ascii(rest);
    return result;
}

}  // namespace

// The text starts with "; " because send() appends it straight after the closing bracket of its
// error message.
std::string failure_hint(FailureKind kind) {
    switch (kind) {
        // Most BMCs ship a certificate of their own CA, which the host does not trust until told to.
        case FailureKind::TlsUntrustedIssuer:
            return "; the BMC's CA must be in the system trust store (see README)";
        case FailureKind::TlsNameMismatch:
            return "; the BMC's certificate does not name the host given to --dpu-bmc";
        default:
            return "";
    }
}

RedfishClient::RedfishClient(std::string host, std::string user, std::string password, ClientOptions options)
    : host_(std::move(host)),
      port_(options.port),
      user_(std::move(user)),
      password_(std::move(password)),
      verify_(std::move(options.verify)),
      timeout_(options.timeout),
      sleep_(std::move(options.sleep)),
      transport_fn_(std::move(options.transport)) {
    // This check comes before the transport is made and the redactor registered, so an empty host
    // leaves nothing to undo.
    if (host_.empty()) throw std::invalid_argument("host is required");
    base_ = port_ == 443 ? "https://" + host_ : "https://" + host_ + ":" + std::to_string(port_);
    transport_ = std::make_unique<HttpTransport>(user_, password_, verify_, timeout_);
    // The redactor is given both forms of the secret: the password itself and the Basic token
    // built from user and password.
    redactor_ = std::make_shared<CredentialRedactor>(password_, build_basic_token(user_, password_));
    infrastructure::register_redactor(redactor_);
    redactor_registered_ = true;
    if (options.log_json_path && !options.log_json_path->empty()) {
        try {
            enable_json_log(*options.log_json_path);
        } catch (...) {
            // The destructor does not run for an object whose constructor threw, so the
            // registration has to be taken back by hand.
            infrastructure::unregister_redactor(redactor_.get());
            throw;
        }
    }
}

// The transport option stays empty here, so a client made from a connection record goes through
// HttpTransport.
RedfishClient::RedfishClient(const BMCConnectionConfig& config, std::function<void(double)> sleep)
    : RedfishClient(
          config.host, config.user, config.password,
          ClientOptions{config.port, config.verify, config.timeout, config.log_json, std::move(sleep), {}}) {}

RedfishClient::~RedfishClient() {
    try {
        close();
    } catch (const std::exception& error) {
        log().warning("closing the Redfish client of {} failed: {}", host_, error.what());
    }
    // A close that failed half-way still must not leave this client's secrets registered.
    if (redactor_registered_) infrastructure::unregister_redactor(redactor_.get());
}

std::string RedfishClient::url(std::string_view path) const {
    if (core::starts_with(path, "http://") || core::starts_with(path, "https://")) return std::string(path);
    std::string address = base_;
    if (!core::starts_with(path, "/")) address += '/';
    address += path;
    return address;
}

void RedfishClient::pause(double seconds) const {
    if (sleep_) {
        sleep_(seconds);
    } else {
        core::sleep_unless_interrupted(seconds);
    }
}

Response RedfishClient::get(std::string_view path, const StatusList& ok) {
    return send("GET", "GET", path, RequestBody{}, std::nullopt, ok);
}

Response RedfishClient::post(std::string_view path, const std::optional<Json>& json_body,
                             const StatusList& ok) {
    RequestBody body;
    // The serialized text goes on the wire, while the Json value itself travels along as the
    // preview for the trace.
    if (json_body) body = JsonBody{dump_json(*json_body)};
    return send("POST", "POST", path, body, json_body, ok);
}

Response RedfishClient::patch(std::string_view path, const Json& json_body, const StatusList& ok) {
    return send("PATCH", "PATCH", path, JsonBody{dump_json(json_body)}, json_body, ok);
}

// wire_method is what the transport sends and the retry budget is built from; method_label is what
// the trace and the HTTP errors show. The two differ when a request is traced under a name of its
// own.
Response RedfishClient::send(const std::string& method_label, const std::string& wire_method,
                             std::string_view path, const RequestBody& body,
                             const std::optional<Json>& body_preview, const StatusList& ok) {
    const std::string address = url(path);
    const Authority target = authority_of(address);
    const Authority own = authority_of(base_);
    const bool same_port_spelt_out = port_ == 443 && target.host_port == own.host_port + ":443";
    if (!target.https || target.has_user_info ||
        (target.host_port != own.host_port && !same_port_spelt_out)) {
        throw ForeignAddressError("refusing to send the BMC credentials to " + core::repr_text(address) +
                                  ": not on " + base_);
    }

    // One budget spans the whole request, so failed attempts and retried answers are both counted
    // against the same object.
    RetryBudget budget(wire_method);
    while (true) {
        auto outcome = transport_fn_ ? transport_fn_(wire_method, address, body)
                                     : transport_->perform(wire_method, address, body);
        if (auto* failure = std::get_if<TransportFailure>(&outcome)) {
            // The BMC did answer: the fault is in its answer, not in the way to it.
            if (failure->kind == FailureKind::ReplyTooLarge)
                throw RedfishResponseError(method_label, address, failure->text);
            // The test is whether a delay was granted, not its size: a delay of 0 still means
            // another attempt.
            if (const auto delay = budget.after_failure(failure->kind)) {
                pause(*delay);
                continue;
            }
            throw RedfishConnectionError("could not reach BMC (" +
                                         failure_kind_name(failure->kind, wire_method) + ": " +
                                         failure->text + ")" + failure_hint(failure->kind));
        }
        Response& response = std::get<Response>(outcome);
        const auto verdict = budget.after_response(response.status_code, response.header("Retry-After"));
        if (verdict.outcome == RetryBudget::Verdict::Retry) {
            pause(verdict.pause_s);
            continue;
        }
        // The BMC did answer here, yet the caller gets a connection error, and that last answer is
        // neither traced nor passed to check_status.
        if (verdict.outcome == RetryBudget::Verdict::Exhausted) {
            throw RedfishConnectionError("could not reach BMC (RetryError: too many " +
                                         std::to_string(response.status_code) + " error responses)");
        }
        response.method = method_label;
        // Logging comes before the status check, which may throw, so a refused request still
        // leaves its record.
        log_request(response, body_preview);
        check_status(method_label, address, response, ok);
        // response is a reference into the variant, so without the move the whole answer would be
        // copied.
        return std::move(response);
    }
}

void check_status(const std::string& method, const std::string& url, const Response& response,
                  const StatusList& ok) {
    // The accepted list is consulted first, so a caller that lists 401 gets that answer back
    // instead of an AuthenticationError.
    if (std::find(ok.begin(), ok.end(), response.status_code) != ok.end()) return;
    const std::optional<Json> parsed = response.try_json();
    std::string body = parsed ? dump_json(*parsed) : response.text;
    if (response.status_code == 401 || response.status_code == 403)
        throw AuthenticationError(method, url, response.status_code, std::move(body));
    throw RedfishHTTPError(method, url, response.status_code, std::move(body));
}

void RedfishClient::log_request(const Response& response, const std::optional<Json>& body_preview) {
    log().debug("redfish {} {} -> {}", response.method, response.url, response.status_code);
    // The debug line above is written for every client; the detailed record needs
    // enable_json_log() to have run.
    if (!trace_log_) return;
    Json extra = Json::object();
    extra["redfish_request"] = build_trace_record(response, body_preview);
    trace_log_->log(infrastructure::log_level::DEBUG,
                    fmt::format("redfish {} {} -> {}", response.method, response.url, response.status_code),
                    std::move(extra));
}

// json_handler_ marks the trace as open and is assigned last, so a call that throws earlier leaves
// it unset and can be repeated.
void RedfishClient::enable_json_log(const std::string& path) {
    if (json_handler_) return;
    const std::filesystem::path absolute = std::filesystem::absolute(path);
    // For "logs/bmc1.json" this creates "logs" under the working directory; directories that
    // already exist are left alone.
    if (absolute.has_parent_path()) std::filesystem::create_directories(absolute.parent_path());
    // This descriptor only creates the file and fixes its mode; it is closed again before the
    // handler is given the path.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        throw core::OsError(error, path);
    }
    // Tightens a file that already existed with wider permissions.
    const int chmod_result = ::fchmod(fd, 0600);
    // Saved at once because ::close may overwrite errno; the value matters only when fchmod
    // failed.
    const int chmod_error = errno;
    ::close(fd);
    if (chmod_result != 0) throw core::OsError(chmod_error, path);

    auto handler = std::make_shared<infrastructure::FileHandler>(path, 0600);
    handler->set_level(infrastructure::log_level::DEBUG);
    handler->set_formatter(std::make_shared<JsonRequestFormatter>(redactor_));
    handler->add_filter(redactor_);
    // The object's address keeps the names of clients alive at the same time apart.
    auto logger = infrastructure::make_detached_logger(
        "redfish.trace." + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    logger->set_level(infrastructure::log_level::DEBUG);
    // Trace records stay in this file and are not passed up to other loggers' handlers.
    logger->set_propagate(false);
    logger->add_handler(handler);
    trace_log_ = std::move(logger);
    json_handler_ = std::move(handler);
}

void RedfishClient::close() {
    if (json_handler_) {
        if (trace_log_) {
            trace_log_->remove_handler(json_handler_.get());
            trace_log_.reset();
        }
        // The member is emptied before the handler is closed, so if closing throws, a second
        // close() skips this block and goes on to the redactor and the transport.
        auto handler = std::move(json_handler_);
        json_handler_.reset();
        handler->close();
    }
    if (redactor_registered_) {
        infrastructure::unregister_redactor(redactor_.get());
        redactor_registered_ = false;
    }
    transport_->close();
}

}  // namespace kora_installer::utils::redfish
