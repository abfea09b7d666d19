// The file server over a real loopback socket, spoken to byte by byte as a BMC would.
#include "kora_installer/utils/redfish/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "kora_installer/utils/core/commands.hpp"
#include "kora_installer/utils/infrastructure/log_tree.hpp"
#include "kora_installer/utils/redfish/client.hpp"
#include "support/mock_bmc.hpp"
#include "support/temp_dir.hpp"

namespace kora_installer::utils::redfish {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

// Returns a connected socket that the caller must close, or -1 when the connection fails. The
// address must be a dotted IPv4 literal, since inet_pton does not resolve names.
int connect_to(const std::string& ip, unsigned port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Loops because write may accept only part of the text. ASSERT_GT returns from this helper alone,
// so after a failed write the test is marked as failed but its caller carries on.
void send_all(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        const auto n = ::write(fd, text.data() + done, text.size() - done);
        ASSERT_GT(n, 0);
        done += static_cast<size_t>(n);
    }
}

// Reads until the server closes the connection; `keep` bytes of the answer are kept, the rest only counted.
struct Reply {
    std::string head;  // status line and headers
    std::string body;
    // Counts what arrived, which can be more than body holds once the keep limit applies.
    uint64_t body_bytes = 0;
    bool closed = false;  // the server ended the connection within the time allowed
};

// Polls in slices of 100 ms so that the deadline is checked even while the server is silent. At
// the deadline it returns what it has with closed still false. The caller keeps ownership of fd.
Reply read_reply(int fd, std::chrono::seconds limit = std::chrono::seconds(20), size_t keep = 1 << 20) {
    Reply reply;
    std::string raw;
    std::vector<char> buf(1 << 20);
    const auto deadline = Clock::now() + limit;
    bool in_body = false;
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const auto n = ::read(fd, buf.data(), buf.size());
        // A reset connection makes read fail rather than return 0, and both count as closed by the
        // server.
        if (n <= 0) {
            reply.closed = true;
            break;
        }
        if (in_body) {
            reply.body_bytes += static_cast<uint64_t>(n);
            if (reply.body.size() < keep)
                reply.body.append(buf.data(), std::min(static_cast<size_t>(n), keep));
            continue;
        }
        raw.append(buf.data(), static_cast<size_t>(n));
        // Headers may be spread over several reads, so raw grows until the blank line appears.
        // Cutting at end + 2 leaves the CRLF of the last header in place, which lets tests search
        // for "Name: value\r\n" wherever the header stands. Body bytes that came in the same read
        // are stored even when keep is 0.
        if (const auto end = raw.find("\r\n\r\n"); end != std::string::npos) {
            reply.head = raw.substr(0, end + 2);
            reply.body = raw.substr(end + 4);
            reply.body_bytes = reply.body.size();
            in_body = true;
        }
    }
    return reply;
}

// Relies on the server closing the connection after its answer: if it stayed open, every exchange
// would last the full 20 seconds and come back with closed false.
Reply http_exchange(unsigned port, const std::string& request) {
    const int fd = connect_to("127.0.0.1", port);
    EXPECT_GE(fd, 0);
    send_all(fd, request);
    auto reply = read_reply(fd);
    ::close(fd);
    return reply;
}

// With no answer the head is empty, find returns npos and the result is an empty string, so the
// caller's status check fails instead of throwing.
std::string status_line(const Reply& reply) {
    return reply.head.substr(0, reply.head.find("\r\n"));
}

unsigned port_of(const std::string& base) {
    return static_cast<unsigned>(std::stoul(base.substr(base.rfind(':') + 1)));
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a server can open it.
void write_file(const std::filesystem::path& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

// The module's debug lines for the life of the object.
class CapturedLog {
  public:
    CapturedLog() : logger_(infrastructure::get_logger(HTTP_SERVER_LOGGER)) {
        // The callback can run on a server thread while the test reads the lines, hence the mutex.
        // It captures this, so the object must stay where it is while the handler is attached.
        handler_ = std::make_shared<infrastructure::StreamHandler>([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            // Dropping the newline lets tests compare whole lines.
            if (line.ends_with('\n')) line.remove_suffix(1);
            lines_.emplace_back(line);
        });
        logger_.set_level(infrastructure::log_level::DEBUG);
        logger_.add_handler(handler_);
    }
    // The handler goes first, because its callback uses members that are about to be destroyed.
    // The level is set to NOTSET, not to whatever it was before. Tests declare the log ahead of
    // the server, so the server is destroyed while the capture still exists.
    ~CapturedLog() {
        logger_.remove_handler(handler_.get());
        logger_.set_level(infrastructure::log_level::NOTSET);
    }
    // Returns a copy made under the lock, so the caller can iterate while new lines arrive.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    infrastructure::Logger& logger_;
    std::shared_ptr<infrastructure::StreamHandler> handler_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Registers usable files next to entries that cannot be served, such as a directory and an empty
// path. Each test gets its own fixture, so deleting or changing a file in one does not affect the
// next.
class FileServer : public ::testing::Test {
  protected:
    void SetUp() override {
        write_file(dir.path() / "image.iso", image);
        write_file(dir.path() / "a b.iso", "spaced");
        write_file(dir.path() / "empty.iso", "");
        write_file(dir.path() / "gone.iso", "soon deleted");
        std::filesystem::create_directory(dir.path() / "folder");
        files.set("image.iso", (dir.path() / "image.iso").string());
        files.set("a b.iso", (dir.path() / "a b.iso").string());
        files.set("empty.iso", (dir.path() / "empty.iso").string());
        files.set("gone.iso", (dir.path() / "gone.iso").string());
        files.set("folder", (dir.path() / "folder").string());
        // The file exists, but a request is looked up by its last path component, so
        // "/nested/key.iso" asks for "key.iso" and this key is never hit.
        files.set("nested/key.iso", (dir.path() / "image.iso").string());
        files.set("blank.iso", "");
    }

    testing::TempDir dir;
    // 300003 bytes with a distinct tail, so a body cut short cannot compare equal. It stays below
    // the 1 MiB that read_reply keeps by default, which the comparison of whole bodies needs.
    std::string image = std::string(300000, 'x') + "end";
    core::OrderedMap<std::string, std::string> files;
};

TEST_F(FileServer, ServesExactlyTheRegisteredNamesWholeOverHttp10) {
    CapturedLog log;
    EphemeralISOServer server(files, "127.0.0.1");
    server.start();
    EXPECT_THAT(log.lines().at(0),
                ::testing::MatchesRegex("ephemeral ISO server started at 127\\.0\\.0\\.1:[0-9]+ "
                                        "serving \\['image.iso', 'a b.iso', .*'blank.iso'\\]"));
    const unsigned port = port_of(server.base());
    // Removed after start(), so the name is still registered when the request finds no file behind
    // it.
    std::filesystem::remove(dir.path() / "gone.iso");

    struct Case {
        std::string request_line;
        std::string extra_headers;
        std::string status;
        std::string body;  // checked when the status is 200
    };
    // Names are compared as sent: "a%20b.iso" is not decoded to the registered "a b.iso", and
    // letter case counts. A Range header is ignored and the whole file comes back with 200.
    // Methods other than GET and HEAD get 501 even for an unknown name, so the method is judged
    // before the file.
    const std::vector<Case> cases = {
        {"GET /image.iso", "", "200", image},
        {"GET ///image.iso?x=1&y=/other", "", "200", image},
        {"GET /some/dirs/image.iso", "", "200", image},
        {"GET /image.iso", "Range: bytes=0-9\r\n", "200", image},
        {"GET /empty.iso", "", "200", ""},
        {"GET /", "", "404", ""},
        {"GET /unknown.iso", "", "404", ""},
        {"GET /IMAGE.ISO", "", "404", ""},
        {"GET /a%20b.iso", "", "404", ""},
        {"GET /nested/key.iso", "", "404", ""},
        {"GET /gone.iso", "", "404", ""},
        {"GET /folder", "", "404", ""},
        {"GET /blank.iso", "", "404", ""},
        {"POST /image.iso", "Content-Length: 2\r\n", "501", ""},
        {"PUT /image.iso", "Content-Length: 0\r\n", "501", ""},
        {"DELETE /unknown.iso", "", "501", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request_line + " " + c.extra_headers);
        // The requests say HTTP/1.1, yet the answer must be HTTP/1.0. Only the POST case carries a
        // body, two bytes to agree with its Content-Length.
        const auto reply = http_exchange(port, c.request_line + " HTTP/1.1\r\nHost: x\r\n" + c.extra_headers +
                                                   "\r\n" + (c.request_line.starts_with("POST") ? "ab" : ""));
        EXPECT_THAT(status_line(reply), StartsWith("HTTP/1.0 " + c.status + " ")) << reply.head;
        EXPECT_TRUE(reply.closed) << "one request per connection";
        if (c.status == "200") {
            EXPECT_EQ(reply.body, c.body);
            EXPECT_THAT(reply.head, HasSubstr("Content-Type: application/octet-stream\r\n"));
            EXPECT_THAT(reply.head, HasSubstr("Content-Length: " + std::to_string(c.body.size()) + "\r\n"));
        }
        if (c.status == "404") {
            EXPECT_THAT(reply.body, HasSubstr("Not found"));
        }
    }

    // HEAD announces the size of the file but sends none of it. The zero count is meaningful
    // because read_reply goes on reading until the server closes.
    const auto head = http_exchange(port, "HEAD /image.iso HTTP/1.0\r\n\r\n");
    EXPECT_THAT(status_line(head), StartsWith("HTTP/1.0 200 "));
    EXPECT_THAT(head.head, HasSubstr("Content-Length: " + std::to_string(image.size()) + "\r\n"));
    EXPECT_THAT(head.head, HasSubstr("Content-Type: application/octet-stream\r\n"));
    EXPECT_EQ(head.body_bytes, 0u);
    EXPECT_THAT(log.lines(),
                ::testing::Contains("ephemeral-http 127.0.0.1 - \"HEAD /image.iso HTTP/1.0\" 200 -"));
}

TEST_F(FileServer, ListensOnlyOnTheAddressItAdvertises) {
    EphemeralISOServer server(files, "127.0.0.1");
    // The inner catch checks the text and rethrows, so that EXPECT_THROW can still check the type.
    EXPECT_THROW(
        {
            try {
                (void)server.base();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "server not started");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(&server.start(), &server);
    const auto base = server.base();
    EXPECT_THAT(base, StartsWith("127.0.0.1:"));
    EXPECT_NE(port_of(base), 0u);
    // 127.0.0.2 reaches this host through the same loopback interface: it is refused only because the
    // server did not bind every address.
    EXPECT_EQ(connect_to("127.0.0.2", port_of(base)), -1);
    // Nor can anyone else bind the same address and port to take the BMC's connections.
    const int rival = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // On Linux, SO_REUSEPORT shares a port only when both sockets set it, and SO_REUSEADDR does
    // not get past a listening socket. The rival sets both, so its bind fails only as long as the
    // server does not opt in to sharing.
    const int one = 1;
    ::setsockopt(rival, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    ::setsockopt(rival, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in same{};
    same.sin_family = AF_INET;
    same.sin_port = htons(static_cast<uint16_t>(port_of(base)));
    same.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(::bind(rival, reinterpret_cast<sockaddr*>(&same), sizeof same), 0);
    ::close(rival);
    // Stopping twice must be harmless, as must stopping a server that never started. Afterwards
    // base() throws again, which is why the address was saved earlier.
    server.stop();
    server.stop();
    EXPECT_THROW((void)server.base(), std::runtime_error);
    EXPECT_EQ(connect_to("127.0.0.1", port_of(base)), -1);

    EphemeralISOServer never_started(files, "127.0.0.1");
    never_started.stop();
}

TEST_F(FileServer, RelativePathsAreResolvedWhenRegistered) {
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    core::OrderedMap<std::string, std::string> relative{{"image.iso", "image.iso"}};
    EphemeralISOServer server(relative, "127.0.0.1");
    // The working directory belongs to the whole process, so it is restored straight after
    // construction. Doing so before start() also proves the point: a path resolved any later would
    // be looked up in the wrong directory.
    std::filesystem::current_path(before);
    EXPECT_EQ(server.files().at("image.iso"), (dir.path() / "image.iso").string());
    server.start();
    EXPECT_EQ(http_exchange(port_of(server.base()), "GET /image.iso HTTP/1.0\r\n\r\n").body, image);
}

TEST(LocalAddress, FallsBackWhenTheBmcCannotBeReached) {
    EXPECT_EQ(detail::local_ip_towards("127.0.0.1"), "127.0.0.1");
    // The .invalid domain is reserved and never resolves, which forces the fallback. Its value
    // depends on the host, so only its form as an IPv4 address is checked.
    const auto fallback = detail::local_ip_towards("no-such-bmc.invalid");
    in_addr parsed{};
    EXPECT_EQ(::inet_pton(AF_INET, fallback.c_str(), &parsed), 1) << fallback;
}

// The query has to go before the path is split: in "/a/b/image.iso?x=/y" the last slash belongs to
// the query and would otherwise give "y". A path ending in a slash yields an empty name.
TEST(RequestedName, TakesTheLastComponentOfThePathWithoutItsQuery) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/image.iso", "image.iso"},
        {"///image.iso", "image.iso"},
        {"/a/b/image.iso?x=/y", "image.iso"},
        {"/", ""},
        {"/dir/", ""},
        {"/a%20b", "a%20b"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(detail::requested_name(path), name) << path;
}

// Reads the peak resident size of this process from Linux's /proc. The six characters of "VmHWM:"
// are skipped, then stol passes over the blanks and stops at the unit. Returns -1 when the line is
// missing.
long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return -1;
}

TEST(FileServerStreaming, MultiGigabyteImageIsStreamedWithFlatMemory) {
    testing::TempDir dir;
    const auto path = dir.path() / "big.iso";
    const uint64_t size = 1ULL << 30;
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // Writing three bytes at the very end makes a sparse file: it is 1 GiB long but takes
        // hardly any disk space.
        ASSERT_EQ(::pwrite(fd, "end", 3, static_cast<off_t>(size - 3)), 3);
        ::close(fd);
    }
    EphemeralISOServer server({{"big.iso", path.string()}}, "127.0.0.1");
    server.start();
    const long before = peak_rss_kib();
    const int fd = connect_to("127.0.0.1", port_of(server.base()));
    send_all(fd, "GET /big.iso HTTP/1.0\r\n\r\n");
    // Keeping 0 bytes matters because client and server share this process: a stored body would
    // count towards the peak measured below.
    const auto reply = read_reply(fd, std::chrono::seconds(120), 0);
    ::close(fd);
    EXPECT_THAT(reply.head, HasSubstr("Content-Length: " + std::to_string(size) + "\r\n"));
    EXPECT_EQ(reply.body_bytes, size);
    // The bound is 64 MiB in KiB, a sixteenth of the file, which leaves room for the buffers of
    // both sides.
    EXPECT_LT(peak_rss_kib() - before, 64 * 1024) << "the file went through memory";
}

TEST(FileServerStreaming, StalledClientsLoseTheirConnectionAndOthersAreServed) {
    testing::TempDir dir;
    const auto path = dir.path() / "big.iso";
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // A sparse 256 MiB, meant to be far more than the socket buffers hold, so that the server
        // has to wait for a client that does not read.
        ASSERT_EQ(::ftruncate(fd, 256 << 20), 0);
        ::close(fd);
    }
    CapturedLog log;
    // The last argument sets a short time-out, so the test need not wait long for idle clients to
    // be dropped.
    EphemeralISOServer server({{"big.iso", path.string()}}, "127.0.0.1", 1);
    server.start();
    const unsigned port = port_of(server.base());

    const int silent = connect_to("127.0.0.1", port);  // connects and never sends a request
    const int stalled = connect_to("127.0.0.1", port);
    send_all(stalled, "GET /big.iso HTTP/1.0\r\n\r\n");
    const int aborted = connect_to("127.0.0.1", port);
    send_all(aborted, "GET /big.iso HTTP/1.0\r\n\r\n");
    ::close(aborted);

    const auto started = Clock::now();
    // The wait of 10 seconds is longer than the 8 allowed, so a late close shows up as a failed
    // time check and a missing one as closed being false.
    const auto idle = read_reply(silent, std::chrono::seconds(10));
    EXPECT_TRUE(idle.closed);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(8));

    std::this_thread::sleep_for(std::chrono::seconds(3));  // the stalled reader reads nothing for a while
    // Data already in the socket buffers can still arrive after the server has given up, so the
    // test expects fewer bytes than the file holds rather than none.
    const auto cut = read_reply(stalled, std::chrono::seconds(10), 0);
    EXPECT_TRUE(cut.closed);
    EXPECT_LT(cut.body_bytes, 256u << 20)
        << "a reader that stalls past the time-out must lose the connection";
    ::close(silent);
    ::close(stalled);

    // A new request must still be answered after three clients that misbehaved in different ways.
    const int fd = connect_to("127.0.0.1", port);
    send_all(fd, "HEAD /big.iso HTTP/1.0\r\n\r\n");
    EXPECT_THAT(status_line(read_reply(fd)), StartsWith("HTTP/1.0 200 "));
    ::close(fd);
    int failures = 0;
    for (const auto& line : log.lines())
        failures += line.starts_with("ephemeral-http: serving 'big.iso' failed: ");
    // The silent client adds no line here, since it never asked for a file.
    EXPECT_EQ(failures, 2) << "one line for the aborted reader and one for the stalled one";
}

// Clients that no one here wrote: curl, Python's urllib, and the mock BMC's own pull after a SimpleUpdate
// sent through the product's client.
TEST(FileServerPeers, ForeignClientsAndTheBmcPullGetTheWholeImage) {
    testing::TempDir dir;
    // The space in the file name is why local paths go through shell_quote. The URL uses the
    // registered name, which has none.
    const auto image = dir.path() / "os image.iso";
    std::string data;
    // The numbers vary along the file (0, 7919, 15838 and so on, wrapping to 5750 at i = 9), so
    // misplaced data can show in the digest, as it could not in a run of one character. The
    // largest product, 199999 * 7919, still fits in a 32-bit int.
    for (int i = 0; i < 200000; ++i) data += std::to_string(i * 7919 % 65521) + ",";
    write_file(image, data);
    EphemeralISOServer server({{"os.iso", image.string()}}, "127.0.0.1");
    server.start();
    const std::string url = "http://" + server.base() + "/os.iso";
    // Hashes through standard input, so the file name does not affect the output, and keeps the 64
    // hex digits in front of it.
    const auto digest = [](const std::filesystem::path& path) {
        return core::run_command("sha256sum < " + core::shell_quote(path.string()), 30).output.substr(0, 64);
    };

    const auto by_curl = dir.path() / "curl.out";
    // With --fail, curl exits with an error on an HTTP error status instead of saving the error
    // page as the image.
    EXPECT_EQ(
        core::run_command("curl -sS --fail -o " + core::shell_quote(by_curl.string()) + " " + url, 30).status,
        0);
    EXPECT_EQ(digest(by_curl), digest(image));
    const auto by_urllib = dir.path() / "urllib.out";
    const auto python = core::run_command(
        "python3 -c 'import sys, urllib.request; open(sys.argv[2], "
        "\"wb\").write(urllib.request.urlopen(sys.argv[1]).read())' " +
            url + " " + core::shell_quote(by_urllib.string()),
        30);
    EXPECT_EQ(python.status, 0) << python.output;
    EXPECT_EQ(digest(by_urllib), digest(image));

    kora_installer::testing::MockBmc bmc;
    ClientOptions options;
    options.port = bmc.port();
    // The client is given the mock's own CA bundle, so it can check the mock's certificate.
    options.verify = bmc.ca_bundle().string();
    RedfishClient client("127.0.0.1", bmc.user(), bmc.password(), options);
    // ImageURI carries no scheme, because TransferProtocol names it separately.
    const auto answer =
        client.post("/redfish/v1/UpdateService/Actions/UpdateService.SimpleUpdate",
                    Json{{"TransferProtocol", "HTTP"},
                         {"ImageURI", server.base() + "/os.iso"},
                         {"Targets", {"redfish/v1/UpdateService/FirmwareInventory/Ventaro_OS_Image_ARM"}}});
    const auto handle = RedfishClient::extract_task_handle(answer);
    ASSERT_TRUE(handle.has_value());
    std::string state;
    // The pull runs as a task, so its state is polled until it ends either way. 200 rounds with 50
    // ms pauses allow a little over 10 seconds, and a reply without TaskState counts as still
    // running.
    for (int poll = 0; poll < 200 && state != "Completed" && state != "Exception"; ++poll) {
        state = client.get(*handle).json().value("TaskState", "");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(state, "Completed");
    std::vector<nlohmann::json> fetches;
    for (const auto& record : bmc.journal()) {
        if (record["kind"] == "fetch") fetches.push_back(record);
    }
    // One pull makes one record, holding the status of its HEAD and of its GET. The size is
    // asserted first because the checks below index the first element.
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_EQ(fetches[0]["head_status"], 200);
    EXPECT_EQ(fetches[0]["status"], 200);
    EXPECT_EQ(fetches[0]["version"], 10) << "HTTP/1.0";
    EXPECT_EQ(fetches[0]["headers"]["Content-Type"], "application/octet-stream");
    // The mock reports the hash of what it received, so this compares the delivered bytes with the
    // file on disk.
    EXPECT_EQ(fetches[0]["sha256"], digest(image));
}

}  // namespace
}  // namespace kora_installer::utils::redfish
