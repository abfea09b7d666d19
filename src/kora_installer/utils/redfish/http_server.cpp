/*
 * Serves a fixed table of files over plain HTTP to a BMC, using libmicrohttpd. start finds the
 * local IPv4 address that faces the BMC and binds the daemon to it. The library then calls answer
 * on a thread for each connection; answer looks up the last part of the URL in the table and
 * queues the file or an error. completed later writes the access line and frees the request's
 * record. The callbacks read the table and State without a lock, so both must stay in place until
 * stop has ended the daemon.
 */
#include "kora_installer/utils/redfish/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "kora_installer/utils/core/constants.hpp"
#include "kora_installer/utils/core/os_error.hpp"
#include "kora_installer/utils/core/quoted_text.hpp"
#include "kora_installer/utils/infrastructure/log_tree.hpp"

namespace kora_installer::utils::redfish {

namespace {

// Every line of this module is detail for the run log, never for the terminal.
void log_debug(const std::string& message) {
    static infrastructure::Logger& logger = infrastructure::get_logger(HTTP_SERVER_LOGGER);
    logger.debug("{}", message);
}

std::string errno_text(int error) {
    // strerror may use a shared buffer, which would matter with several connection threads; this
    // call returns a string of its own.
    return std::system_category().message(error);
}

struct ServerContext {
    // Points to the server's own table and does not own it; the table must not change while the
    // daemon runs.
    const core::OrderedMap<std::string, std::string>* files;
};

// What one request leaves for its completion: the access line and, for a body under way, its name.
struct Request {
    std::string name;
    std::string line;
    unsigned status = 0;
    // Set only once a GET has a file to send, so that an early end is logged as a failed transfer.
    bool streaming = false;
};

std::string client_address(MHD_Connection* connection) {
    const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || info->client_addr == nullptr || info->client_addr->sa_family != AF_INET)
        return "-";
    char text[INET_ADDRSTRLEN] = {};
    const auto* addr = reinterpret_cast<const sockaddr_in*>(info->client_addr);
    ::inet_ntop(AF_INET, &addr->sin_addr, text, sizeof text);
    return text;
}

// A peer reading HTTP/1.0 gets an HTTP/1.0 status line, and the connection ends with the answer.
MHD_Result queue(MHD_Connection* connection, Request& request, unsigned status, MHD_Response* response) {
    MHD_set_response_options(
        response, static_cast<MHD_ResponseFlags>(MHD_RF_HTTP_1_0_COMPATIBLE_STRICT | MHD_RF_HTTP_1_0_SERVER),
        MHD_RO_END);
    // Recorded for completed, which has no other source for the status.
    request.status = status;
    const MHD_Result result = MHD_queue_response(connection, status, response);
    // Gives up only this function's reference. A queued response lives on in the library until it
    // is sent; one that could not be queued is freed here, along with its file descriptor.
    MHD_destroy_response(response);
    return result;
}

MHD_Result queue_error(MHD_Connection* connection, Request& request, unsigned status, const char* message) {
    const std::string page = std::to_string(status) + " " + message + "\n";
    // The page is a local string that is gone before the library sends it, hence the copy.
    MHD_Response* response =
        MHD_create_response_from_buffer(page.size(), const_cast<char*>(page.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
    return queue(connection, request, status, response);
}

MHD_Result answer(void* cls, MHD_Connection* connection, const char* url, const char* method,
                  const char* version, const char* /*upload_data*/, size_t* /*upload_data_size*/,
                  void** request_cls) {
    if (*request_cls != nullptr) return MHD_YES;  // the answer is queued on the first call already
    ::pthread_setname_np(::pthread_self(), "iso-http");
    // Handed to the library through request_cls; completed takes it back and deletes it.
    auto* request = new Request;
    *request_cls = request;
    request->line = std::string("\"") + method + " " + url + " " + version + "\"";
    const bool head_only = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
    if (!head_only && std::strcmp(method, MHD_HTTP_METHOD_GET) != 0) {
        return queue_error(connection, *request, MHD_HTTP_NOT_IMPLEMENTED, "Unsupported method");
    }
    const auto& files = *static_cast<ServerContext*>(cls)->files;
    request->name = detail::requested_name(url);
    // The URL itself is never used as a path: a name that is not in the table opens no file.
    const std::string* path = files.get(request->name);
    // Opened without blocking, so a FIFO put in a file's place cannot stall the request.
    const int fd =
        path == nullptr || path->empty() ? -1 : ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Saved before close, which may overwrite errno.
        const int error = errno;
        if (fd >= 0) ::close(fd);
        // A missing file, an empty path and anything but a regular file get a 404. Another open
        // failure, such as EACCES, is logged, and MHD_NO makes the library drop the connection
        // without an answer.
        if (fd < 0 && path != nullptr && !path->empty() && error != ENOENT && error != ENOTDIR) {
            log_debug("ephemeral-http: serving " + core::quoted_text(request->name) +
                      " failed: " + errno_text(error));
            return MHD_NO;
        }
        return queue_error(connection, *request, MHD_HTTP_NOT_FOUND, "Not found");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The library sends the descriptor with sendfile and closes it with the response.
    MHD_Response* response = MHD_create_response_from_fd64(static_cast<uint64_t>(st.st_size), fd);
    if (response == nullptr) {
        ::close(fd);
        log_debug("ephemeral-http: serving " + core::quoted_text(request->name) +
                  " failed: cannot make the answer");
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "application/octet-stream");
    // For HEAD the library sends the headers of this same response, the length included, but no
    // body.
    request->streaming = !head_only;
    return queue(connection, *request, MHD_HTTP_OK, response);
}

const char* termination_text(MHD_RequestTerminationCode code) {
    switch (code) {
        case MHD_REQUEST_TERMINATED_COMPLETED_OK:
            return "completed";
        case MHD_REQUEST_TERMINATED_TIMEOUT_REACHED:
            return "connection timed out";
        case MHD_REQUEST_TERMINATED_DAEMON_SHUTDOWN:
            return "server shut down";
        case MHD_REQUEST_TERMINATED_READ_ERROR:
            return "connection reset while reading the request";
        case MHD_REQUEST_TERMINATED_CLIENT_ABORT:
            return "connection closed by the peer";
        default:
            return "error while sending";
    }
}

void completed(void* /*cls*/, MHD_Connection* connection, void** request_cls,
               MHD_RequestTerminationCode code) {
    // Takes ownership back from the library, so the record is freed on every way out.
    std::unique_ptr<Request> request(static_cast<Request*>(*request_cls));
    *request_cls = nullptr;
    // Null when the connection ended before answer ran for the request.
    if (!request) return;
    if (code != MHD_REQUEST_TERMINATED_COMPLETED_OK && request->streaming) {
        log_debug("ephemeral-http: serving " + core::quoted_text(request->name) +
                  " failed: " + termination_text(code));
    }
    // Written for failed requests too, after the failure line. The status is 0 if no response was
    // queued, as after an open that failed with EACCES.
    log_debug("ephemeral-http " + client_address(connection) + " - " + request->line + " " +
              std::to_string(request->status) + " -");
}

// Requests are looked up by their name exactly as sent: no percent-decoding.
size_t keep_escapes(void* /*cls*/, MHD_Connection* /*connection*/, char* text) {
    // The library expects the length of the text after decoding; leaving it unchanged means that
    // a%20b.iso matches only a table entry spelt exactly so.
    return std::strlen(text);
}

// Keeps the library's latest message, from which start explains why the daemon could not be
// created.
struct StartErrors {
    std::string last;
};

void library_log(void* cls, const char* format, va_list args) {
    char text[512];
    // Cuts a longer message to 511 characters and always ends it with a zero.
    std::vsnprintf(text, sizeof text, format, args);
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // Stored without its line end, because start puts it inside an exception text.
    if (cls != nullptr) static_cast<StartErrors*>(cls)->last = line;
    log_debug("ephemeral-http - - " + line);
}

std::string join_names(const core::OrderedMap<std::string, std::string>& files) {
    std::string out = "[";
    bool first = true;
    for (const auto& [name, path] : files) {
        out += (first ? "" : ", ") + core::quoted_text(name);
        first = false;
    }
    return out + "]";
}

}  // namespace

// Holds what the library's callbacks point to. It is created before the daemon and freed only
// after the daemon has stopped.
struct EphemeralISOServer::State {
    ServerContext context;
    StartErrors errors;
};

EphemeralISOServer::EphemeralISOServer(const core::OrderedMap<std::string, std::string>& files,
                                       std::string dpu_bmc, unsigned connection_timeout_s)
    : dpu_bmc_(std::move(dpu_bmc)), connection_timeout_s_(connection_timeout_s) {
    for (const auto& [name, path] : files) {
        // Made absolute now, so a later change of the working directory does not move the files.
        // An empty path stays empty, and requests for its name get a 404.
        files_.set(name, path.empty() ? path : std::filesystem::absolute(path).lexically_normal().string());
    }
}

EphemeralISOServer::~EphemeralISOServer() {
    stop();
}

EphemeralISOServer& EphemeralISOServer::start() {
    // A second call keeps the running daemon with its address and port.
    if (httpd_ != nullptr) return *this;
    // Binding to this one address keeps the server off the host's other interfaces, and the same
    // address is advertised by base.
    const std::string ip = detail::local_ip_towards(dpu_bmc_);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(core::REDFISH_HTTP_SERVE_PORT));
    if (::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) {
        throw std::runtime_error("ephemeral ISO server: no IPv4 address to listen on: " + ip);
    }
    // Must be complete before the daemon starts, since a connection thread may call answer before
    // MHD_start_daemon returns.
    state_ = std::make_unique<State>();
    state_->context.files = &files_;
    // The logger goes first, so that the library reports even the failures of the options after it.
    // No MHD_OPTION_LISTENING_ADDRESS_REUSE: it means SO_REUSEPORT, which would let another process bind
    // the same port and take the BMC's connections; the library's default already sets SO_REUSEADDR.
    MHD_Daemon* daemon = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_ERROR_LOG, 0, nullptr,
        nullptr, &answer, &state_->context, MHD_OPTION_EXTERNAL_LOGGER, &library_log, &state_->errors,
        MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&addr), MHD_OPTION_CONNECTION_TIMEOUT,
        connection_timeout_s_, MHD_OPTION_NOTIFY_COMPLETED, &completed, nullptr, MHD_OPTION_UNESCAPE_CALLBACK,
        &keep_escapes, nullptr, MHD_OPTION_END);
    if (daemon == nullptr) {
        // The library's own message is preferred, and it is copied out before the reset frees it.
        const std::string why = state_->errors.last.empty() ? errno_text(errno) : state_->errors.last;
        state_.reset();
        throw std::runtime_error("ephemeral ISO server cannot listen on " + ip + ": " + why);
    }
    // Asks for the port really bound, which differs from the requested one if that is 0.
    const auto* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
    // A set httpd_ is the mark of a running server for base and stop. It is set only after
    // success, so start can be called again after a failure.
    httpd_ = daemon;
    advertise_ip_ = ip;
    port_ = info != nullptr ? info->port : 0;
    log_debug("ephemeral ISO server started at " + base() + " serving " + join_names(files_));
    return *this;
}

// Gives address and port joined by a colon, without a scheme; throws before start and after stop.
std::string EphemeralISOServer::base() const {
    if (httpd_ == nullptr) throw std::runtime_error("server not started");
    return advertise_ip_ + ":" + std::to_string(port_);
}

void EphemeralISOServer::stop() noexcept {
    if (httpd_ == nullptr) return;
    // Blocks until the daemon's threads have ended and cuts transfers still under way. Freeing the
    // state first would leave those threads with dangling pointers.
    MHD_stop_daemon(httpd_);
    httpd_ = nullptr;
    state_.reset();
}

namespace detail {

namespace {

// The fallback when no route to the BMC can be found: the first IPv4 address of the host's own
// name, or loopback if the name does not resolve.
std::string own_name_address() {
    char name[256] = {};
    // The last byte stays zero, because gethostname need not terminate a name that it cuts.
    if (::gethostname(name, sizeof name - 1) != 0) return "127.0.0.1";
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return "127.0.0.1";
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
    ::freeaddrinfo(found);
    return text;
}

}  // namespace

std::string local_ip_towards(const std::string& host) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw core::OsError(errno);
    std::string result;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), "80", &hints, &found) == 0 && found != nullptr) {
        sockaddr_in own{};
        socklen_t len = sizeof own;
        // Connecting a UDP socket sends nothing; it only makes the kernel choose the route and
        // with it the source address, which getsockname then reads. The port has to be valid but
        // is never contacted.
        if (::connect(fd, found->ai_addr, found->ai_addrlen) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &len) == 0) {
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &own.sin_addr, text, sizeof text);
            result = text;
        }
        ::freeaddrinfo(found);
    }
    ::close(fd);
    // Empty if the host did not resolve, had no IPv4 address or could not be routed to.
    return result.empty() ? own_name_address() : result;
}

std::string requested_name(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    // The query goes before the search for the last slash, as it may contain slashes:
    // "//images/a.iso?x=1/2" becomes "images/a.iso" and then "a.iso", not "2".
    path = path.substr(0, path.find('?'));
    const auto slash = path.rfind('/');
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    // Empty for a path that ends in a slash.
    return std::string(path);
}

}  // namespace detail

}  // namespace kora_installer::utils::redfish
