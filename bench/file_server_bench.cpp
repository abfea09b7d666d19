// Download throughput of the ephemeral file server, read by curl over loopback, next to curl reading the
// same image straight from the file system (the most any HTTP server can give curl here) and, where
// Debian's nginx is installed, nginx serving it; also the memory the server adds while it streams, which
// must stay flat because the image is sent from its descriptor. All figures come from the same binary and
// the same page-cached image.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "kora_installer/utils/core/commands.hpp"
#include "kora_installer/utils/redfish/http_server.hpp"
#include "peak_memory.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kora_installer::utils::core::run_command;
using kora_installer::utils::core::shell_quote;

constexpr int kRepetitions = 3;
constexpr unsigned long long kImageMiB = 1024;
constexpr unsigned long long kImageBytes = kImageMiB << 20;

void with_statistics(benchmark::internal::Benchmark* benchmark) {
    benchmark->Repetitions(kRepetitions)
        ->DisplayAggregatesOnly(true)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

// A sparse image under www/, read once so that every figure reads it from the page cache.
class Image {
  public:
    Image() {
        fs::create_directory(www());
        const int fd = ::open(path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(kImageBytes)) != 0) std::abort();
        ::close(fd);
        run_command("cat " + shell_quote(path().string()) + " > /dev/null", 600);
    }
    fs::path www() const { return dir_.path() / "www"; }
    fs::path path() const { return www() / "image.iso"; }
    const fs::path& dir() const { return dir_.path(); }

  private:
    kora_installer::testing::TempDir dir_;
};

Image& image() {
    static Image instance;
    return instance;
}

// One curl download; false unless it received the whole image.
bool download(const std::string& url) {
    const auto result =
        run_command("curl -s --fail -o /dev/null -w '%{size_download}' " + shell_quote(url), 600);
    unsigned long long got = 0;
    return result.status == 0 && std::sscanf(result.output.c_str(), "%llu", &got) == 1 && got == kImageBytes;
}

void measure_downloads(benchmark::State& state, const std::string& url) {
    for (auto _ : state) {
        if (!download(url)) {
            state.SkipWithError(("incomplete download from " + url).c_str());
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(kImageBytes));
}

void BM_EphemeralServer(benchmark::State& state) {
    kora_installer::utils::redfish::EphemeralISOServer server({{"image.iso", image().path().string()}},
                                                              "127.0.0.1");
    server.start();
    const kora_installer::bench::PeakMemory memory;
    measure_downloads(state, "http://" + server.base() + "/image.iso");
    memory.report_added(state);
}
BENCHMARK(BM_EphemeralServer)->Apply(with_statistics);

void BM_CurlFromFileSystem(benchmark::State& state) {
    measure_downloads(state, "file://" + image().path().string());
}
BENCHMARK(BM_CurlFromFileSystem)->Apply(with_statistics);

constexpr const char* kNginx = "/usr/sbin/nginx";

unsigned free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// nginx in the foreground, one process, serving www/ on 127.0.0.1:port; -1 when it does not come up.
pid_t start_nginx(unsigned port) {
    const auto work = image().dir();
    const auto conf = work / "nginx.conf";
    std::ofstream(conf) << fmt::format(
        "daemon off; master_process off; worker_processes 1; pid {0}/nginx.pid; error_log {0}/error.log;\n"
        "events {{}}\n"
        "http {{ access_log off; sendfile on; server {{ listen 127.0.0.1:{1}; root {2}; }} }}\n",
        work.string(), port, image().www().string());
    std::vector<std::string> args = {
        kNginx, "-p", work.string(), "-c", conf.string(), "-e", (work / "error.log").string()};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, kNginx, nullptr, nullptr, argv.data(), environ) != 0) return -1;
    for (int i = 0; i < 100; ++i) {
        if (run_command(fmt::format("curl -s -o /dev/null --head http://127.0.0.1:{}/", port), 5).status == 0)
            return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

void BM_Nginx(benchmark::State& state) {
    const unsigned port = free_port();
    const pid_t nginx = start_nginx(port);
    if (nginx < 0) {
        state.SkipWithError("nginx did not start");
        return;
    }
    measure_downloads(state, fmt::format("http://127.0.0.1:{}/image.iso", port));
    ::kill(nginx, SIGTERM);
    ::waitpid(nginx, nullptr, 0);
}

// nginx is not a dependency of the project: its figure appears only where it is installed.
const bool kNginxRegistered =
    fs::exists(kNginx) &&
    benchmark::RegisterBenchmark("BM_Nginx", BM_Nginx)->Apply(with_statistics) != nullptr;

}  // namespace
