// Throughput of the ephemeral file server next to nginx serving the same sparse image on loopback, both
// read by curl in the same run, and the server's peak memory while it streams.
// Usage: file_server_bench [size in MiB, default 4096] [rounds, default 3]
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "kora_installer/utils/core/commands.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/redfish/http_server.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kora_installer::utils::core::run_command;
using kora_installer::utils::core::shell_quote;
using kora_installer::utils::infrastructure::print;

long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return -1;
}

// The best of `rounds` downloads, in MiB/s; 0 when curl failed or got fewer bytes than the file holds.
double best_rate(const std::string& url, unsigned long long size, int rounds) {
    double best = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto result = run_command(
            "curl -s --fail -o /dev/null -w '%{size_download} %{time_total}' " + shell_quote(url), 600);
        unsigned long long got = 0;
        double seconds = 0;
        if (result.status != 0 || std::sscanf(result.output.c_str(), "%llu %lf", &got, &seconds) != 2)
            return 0;
        if (got != size || seconds <= 0) return 0;
        best = std::max(best, static_cast<double>(size) / (1 << 20) / seconds);
    }
    return best;
}

unsigned free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// nginx in the foreground, one process, serving `root` on 127.0.0.1:port; -1 when it cannot start.
pid_t start_nginx(const fs::path& work, const fs::path& root, unsigned port) {
    const std::string nginx = "/usr/sbin/nginx";
    if (!fs::exists(nginx)) return -1;
    const auto conf = work / "nginx.conf";
    std::ofstream(conf) << fmt::format(
        "daemon off; master_process off; worker_processes 1; pid {0}/nginx.pid; error_log {0}/error.log;\n"
        "events {{}}\n"
        "http {{ access_log off; sendfile on; server {{ listen 127.0.0.1:{1}; root {2}; }} }}\n",
        work.string(), port, root.string());
    std::vector<std::string> args = {
        nginx, "-p", work.string(), "-c", conf.string(), "-e", (work / "error.log").string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, nginx.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    for (int i = 0; i < 100; ++i) {
        if (run_command(fmt::format("curl -s -o /dev/null --head http://127.0.0.1:{}/", port), 5).status == 0)
            return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned long long mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 4096;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const unsigned long long size = mib << 20;
    char pattern[] = "/tmp/file_server_bench_XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const fs::path work = pattern;
    const fs::path www = work / "www";
    fs::create_directory(www);
    const auto image = www / "image.iso";
    {
        const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) return 1;
        ::close(fd);
    }

    // Both servers then read the image from the page cache; otherwise the first one pays for filling it.
    run_command("cat " + shell_quote(image.string()) + " > /dev/null", 600);

    double ours = 0;
    long grown = 0;
    {
        kora_installer::utils::redfish::EphemeralISOServer server({{"image.iso", image.string()}},
                                                                  "127.0.0.1");
        server.start();
        const long before = peak_rss_kib();
        ours = best_rate("http://" + server.base() + "/image.iso", size, rounds);
        grown = peak_rss_kib() - before;
    }
    print(fmt::format("ephemeral server: {:8.1f} MiB/s over {} MiB, peak memory grew by {} KiB", ours, mib,
                      grown));

    const unsigned port = free_port();
    const pid_t nginx = start_nginx(work, www, port);
    if (nginx < 0) {
        print("nginx: not available (install Debian's nginx package to compare)");
    } else {
        const double theirs = best_rate(fmt::format("http://127.0.0.1:{}/image.iso", port), size, rounds);
        ::kill(nginx, SIGTERM);
        ::waitpid(nginx, nullptr, 0);
        print(fmt::format("nginx:            {:8.1f} MiB/s over {} MiB", theirs, mib));
        if (theirs > 0) print(fmt::format("ratio:            {:8.2f}", ours / theirs));
    }
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return ours > 0 ? 0 : 1;
}
