#include "kora_installer/utils/redfish/http_transport.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <mutex>

#include "kora_installer/utils/core/interrupt.hpp"
#include "kora_installer/utils/core/os_error.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/redfish/constants.hpp"

namespace kora_installer::utils::redfish {
namespace {

constexpr long kMaxRedirects = 30;
// One thread never has more than one request open; two leave room for a redirect to the same host.
constexpr long kMaxKeptConnections = 2;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlHeaders {
    curl_slist* list = nullptr;
    ~CurlHeaders() { curl_slist_free_all(list); }
    void add(const char* header) { list = curl_slist_append(list, header); }
};

struct CurlMime {
    curl_mime* mime = nullptr;
    ~CurlMime() { curl_mime_free(mime); }
};

// Streams one file part from its descriptor; positioned reads, so a retry can start again at 0.
struct FileSource {
    int fd;
    std::int64_t size;
    std::int64_t offset = 0;
    int error = 0;
};

size_t read_file_part(char* buffer, size_t size, size_t count, void* arg) {
    auto* source = static_cast<FileSource*>(arg);
    const std::int64_t left = source->size - source->offset;
    if (left <= 0) return 0;
    const size_t wanted = std::min<size_t>(size * count, static_cast<size_t>(left));
    while (true) {
        const ssize_t got = ::pread(source->fd, buffer, wanted, source->offset);
        if (got > 0) {
            source->offset += got;
            return static_cast<size_t>(got);
        }
        if (got < 0 && errno == EINTR) continue;
        // The file shrank or failed under us: the body would no longer match its announced length.
        source->error = got < 0 ? errno : EIO;
        return CURL_READFUNC_ABORT;
    }
}

int seek_file_part(void* arg, curl_off_t offset, int origin) {
    auto* source = static_cast<FileSource*>(arg);
    if (origin != SEEK_SET || offset < 0 || offset > source->size) return CURL_SEEKFUNC_FAIL;
    source->offset = offset;
    return CURL_SEEKFUNC_OK;
}

struct Exchange {
    CURL* handle = nullptr;
    Response response;
    bool request_started = false;
    bool body_refused = false;
};

constexpr std::size_t kFirstBodyBuffer = std::size_t{64} << 10;

// Doubling from a size that divides the limit: the last step copies half the limit at most, so a body of
// unknown length never holds more memory than the limit.
std::size_t grown_capacity(std::size_t capacity, std::size_t needed) {
    std::size_t room = std::max(kFirstBodyBuffer, capacity);
    while (room < needed) room *= 2;
    return std::min(room, REPLY_BODY_LIMIT_BYTES);
}

size_t refuse_body(Exchange& exchange) {
    exchange.body_refused = true;
    return 0;  // a short count: libcurl ends the transfer with CURLE_WRITE_ERROR
}

// A body is refused while it arrives, as soon as it would pass the limit, and at its first byte when its
// announced length already does.
size_t on_body(char* data, size_t size, size_t count, void* arg) {
    auto& exchange = *static_cast<Exchange*>(arg);
    std::string& body = exchange.response.text;
    const std::size_t length = size * count;
    if (body.empty()) {
        curl_off_t announced = -1;
        curl_easy_getinfo(exchange.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        if (announced > static_cast<curl_off_t>(REPLY_BODY_LIMIT_BYTES)) return refuse_body(exchange);
        if (announced > 0) body.reserve(static_cast<std::size_t>(announced));
    }
    if (length > REPLY_BODY_LIMIT_BYTES - body.size()) return refuse_body(exchange);
    if (body.size() + length > body.capacity())
        body.reserve(grown_capacity(body.capacity(), body.size() + length));
    body.append(data, length);
    return length;
}

size_t on_header(char* data, size_t size, size_t count, void* arg) {
    auto& headers = static_cast<Exchange*>(arg)->response.headers;
    std::string_view line(data, size * count);
    if (core::starts_with(line, "HTTP/")) {
        // A new answer (after a redirect or an interim 100): only the final one's headers count.
        headers.clear();
        return size * count;
    }
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
        headers.emplace_back(core::strip(line.substr(0, colon)), core::strip(line.substr(colon + 1)));
    }
    return size * count;
}

// A request may wait minutes for a stalled BMC; the user's Ctrl-C must not wait with it.
int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return core::interrupt_requested() ? 1 : 0;
}

int on_request_start(void* arg, char*, char*, int, int) {
    static_cast<Exchange*>(arg)->request_started = true;
    return CURL_PREREQFUNC_OK;
}

// A peer certificate that libcurl refused, by OpenSSL's verdict on its chain (X509_V_ERR_* codes).
FailureKind refused_certificate(long verify_result) {
    switch (verify_result) {
        case 2:   // unable to get issuer certificate
        case 18:  // self-signed certificate
        case 19:  // self-signed certificate in certificate chain
        case 20:  // unable to get local issuer certificate
        case 21:  // unable to verify the first certificate
        case 27:  // certificate not trusted
            return FailureKind::TlsUntrustedIssuer;
        // libcurl checks the host name itself once OpenSSL passed the chain, which leaves the verdict at
        // 0 (passed) or at libcurl's starting value 1; OpenSSL's own check says 62 or 64.
        case 0:
        case 1:
        case 62:  // hostname mismatch
        case 64:  // IP address mismatch
            return FailureKind::TlsNameMismatch;
        default:
            return FailureKind::TlsFailed;
    }
}

}  // namespace

FailureKind classify_transfer_failure(int curl_code, bool request_started, long tls_verify_result) {
    switch (static_cast<CURLcode>(curl_code)) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return FailureKind::ConnectFailed;
        case CURLE_OPERATION_TIMEDOUT:
            return request_started ? FailureKind::ReadTimeout : FailureKind::ConnectTimeout;
        case CURLE_PEER_FAILED_VERIFICATION:
            return refused_certificate(tls_verify_result);
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_USE_SSL_FAILED:
            return FailureKind::TlsFailed;
        case CURLE_TOO_MANY_REDIRECTS:
            return FailureKind::TooManyRedirects;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return FailureKind::InvalidAddress;
        case CURLE_READ_ERROR:
        case CURLE_ABORTED_BY_CALLBACK:
            return FailureKind::ConnectionLost;
        default:
            return request_started ? FailureKind::ConnectionLost : FailureKind::Other;
    }
}

struct HttpTransport::Impl {
    std::string user;
    std::string password;
    VerifySetting verify;
    Timeouts timeout;
    bool anonymous = false;
    CURL* handle = nullptr;

    ~Impl() { close(); }
    void close() {
        if (handle) curl_easy_cleanup(handle);
        handle = nullptr;
    }

    void set_common(const std::string& url, Exchange& exchange, char* error_buffer) {
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, anonymous ? "http,https" : "https");
        curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        // HTTP/1.1 whatever the BMC offers in its TLS handshake: its Redfish service is tested with it.
        curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_MAXCONNECTS, kMaxKeptConnections);
        // Never through a proxy of the environment (https_proxy, ALL_PROXY, ...): the BMC is reached, and
        // a remote image is judged, on the direct path the BMC itself will take.
        curl_easy_setopt(handle, CURLOPT_PROXY, "");
        curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
        // libcurl sends this only to the host, port and scheme of the first request, never after a
        // redirect elsewhere (CURLOPT_UNRESTRICTED_AUTH stays off).
        if (!anonymous) {
            curl_easy_setopt(handle, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
            curl_easy_setopt(handle, CURLOPT_USERNAME, user.c_str());
            curl_easy_setopt(handle, CURLOPT_PASSWORD, password.c_str());
        }
        if (const bool* check = std::get_if<bool>(&verify)) {
            curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, *check ? 1L : 0L);
            curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, *check ? 2L : 0L);
        } else {
            curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
            curl_easy_setopt(handle, CURLOPT_CAINFO, std::get<std::string>(verify).c_str());
        }
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(std::ceil(timeout.connect_s * 1000)));
        // The read time-out bounds each wait for data, not the exchange: a transfer that moves nothing
        // for that long is given up.
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                         std::max(1L, static_cast<long>(std::ceil(timeout.read_s))));
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
        curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, on_request_start);
        curl_easy_setopt(handle, CURLOPT_PREREQDATA, &exchange);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    }
};

HttpTransport::HttpTransport(const std::string& user, const std::string& password,
                             const VerifySetting& verify, const Timeouts& timeout)
    : impl_(std::make_unique<Impl>()) {
    global_init();
    impl_->user = user;
    impl_->password = password;
    impl_->verify = verify;
    impl_->timeout = timeout;
}

HttpTransport HttpTransport::anonymous(const VerifySetting& verify, const Timeouts& timeout) {
    HttpTransport transport("", "", verify, timeout);
    transport.impl_->anonymous = true;
    return transport;
}

HttpTransport::HttpTransport(HttpTransport&&) noexcept = default;
HttpTransport::~HttpTransport() = default;

void HttpTransport::close() {
    impl_->close();
}

std::variant<Response, TransportFailure> HttpTransport::perform(const std::string& method,
                                                                const std::string& url,
                                                                const RequestBody& body) {
    if (!impl_->handle) impl_->handle = curl_easy_init();
    if (!impl_->handle) return TransportFailure{FailureKind::Other, "could not make an HTTP handle"};
    CURL* handle = impl_->handle;
    curl_easy_reset(handle);

    Exchange exchange;
    exchange.handle = handle;
    char error_buffer[CURL_ERROR_SIZE] = {};
    impl_->set_common(url, exchange, error_buffer);

    CurlHeaders headers;
    headers.add("Accept: application/json");
    CurlMime mime;
    std::vector<std::unique_ptr<FileSource>> sources;
    if (method == "HEAD") {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else if (method != "GET" || body.index() != 0) {
        if (const auto* json = std::get_if<JsonBody>(&body)) {
            headers.add("Content-Type: application/json");
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json->text.size()));
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, json->text.c_str());
        } else if (const auto* form = std::get_if<MultipartBody>(&body)) {
            // The BMC gets the body at once instead of a pause for a "100 Continue" it may never send.
            headers.add("Expect:");
            mime.mime = curl_mime_init(handle);
            for (const MultipartPart& part : form->parts) {
                curl_mimepart* mime_part = curl_mime_addpart(mime.mime);
                curl_mime_name(mime_part, part.name.c_str());
                if (part.file_fd) {
                    auto& source = sources.emplace_back(std::make_unique<FileSource>());
                    source->fd = *part.file_fd;
                    source->size = part.file_size;
                    curl_mime_data_cb(mime_part, part.file_size, read_file_part, seek_file_part, nullptr,
                                      source.get());
                } else {
                    curl_mime_data(mime_part, part.data.data(), part.data.size());
                }
                if (part.file_name) curl_mime_filename(mime_part, part.file_name->c_str());
                if (part.content_type) curl_mime_type(mime_part, part.content_type->c_str());
            }
            curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime.mime);
        } else {
            // A POST without a body: zero bytes and no form content type.
            headers.add("Content-Type:");
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
        }
        if (method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list);

    const CURLcode code = curl_easy_perform(handle);
    if (code == CURLE_ABORTED_BY_CALLBACK && core::interrupt_requested()) {
        impl_->close();
        throw core::Interrupted{};
    }
    if (code != CURLE_OK) {
        long verify_result = 0;
        curl_easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &verify_result);
        const FailureKind kind =
            exchange.body_refused ? FailureKind::ReplyTooLarge
                                  : classify_transfer_failure(code, exchange.request_started, verify_result);
        std::string text = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
        if (kind == FailureKind::ReplyTooLarge) {
            text = "the reply is longer than the limit of " + std::to_string(REPLY_BODY_LIMIT_BYTES >> 20) +
                   " MiB (" + std::to_string(REPLY_BODY_LIMIT_BYTES) + " bytes)";
        }
        long os_errno = 0;
        curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_errno);
        if (kind == FailureKind::ConnectFailed && code == CURLE_COULDNT_CONNECT && os_errno != 0) {
            text = core::os_error_text(static_cast<int>(os_errno));
        }
        for (const auto& source : sources) {
            if (source->error != 0) text = core::os_error_text(source->error);
        }
        // The handle may be left mid-transfer; a fresh one next time keeps no half-read connection.
        impl_->close();
        return TransportFailure{kind, text};
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // The handle points into this call's buffers, headers and form; it keeps only its connections.
    curl_easy_reset(handle);
    exchange.response.status_code = static_cast<int>(status);
    exchange.response.url = url;
    return std::move(exchange.response);
}

}  // namespace kora_installer::utils::redfish
