// Throughput and memory of the client's multipart push of a large package, next to curl -F pushing the
// same file to the same mock BMC endpoint in the same run.
// Usage: multipart_push_bench [size in MiB, default 1024] [rounds, default 3]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "kora_installer/utils/core/commands.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/redfish/client.hpp"
#include "support/mock_bmc.hpp"
#include "support/temp_dir.hpp"

namespace {

using kora_installer::utils::infrastructure::print;
namespace core = kora_installer::utils::core;
namespace redfish = kora_installer::utils::redfish;

double seconds_of(const std::function<void()>& body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long max_rss_kib(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const long mib = argc > 1 ? std::atol(argv[1]) : 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    kora_installer::testing::TempDir dir;
    const auto package = dir.path() / "package.pldm";
    std::ofstream(package).close();
    std::filesystem::resize_file(package, static_cast<std::uintmax_t>(mib) << 20);
    kora_installer::testing::MockBmc bmc;
    const std::string endpoint =
        "https://127.0.0.1:" + std::to_string(bmc.port()) + std::string(redfish::DEFAULT_MULTIPART_PUSH_URI);

    redfish::ClientOptions options;
    options.port = bmc.port();
    options.verify = bmc.ca_bundle().string();
    redfish::RedfishClient client("127.0.0.1", bmc.user(), bmc.password(), options);
    const long rss_before = max_rss_kib(RUSAGE_SELF);
    double ours = 0;
    for (int i = 0; i < rounds; ++i) {
        ours += seconds_of([&] {
            client.multipart(redfish::DEFAULT_MULTIPART_PUSH_URI,
                             {{"UpdateParameters", "{}", "application/octet-stream"}},
                             {"UpdateFile", package.string(), "application/octet-stream"});
        });
    }
    const long rss_growth = max_rss_kib(RUSAGE_SELF) - rss_before;

    const std::string curl =
        "curl -sS -o /dev/null --cacert " + core::shell_quote(bmc.ca_bundle().string()) + " -u " +
        core::shell_quote(bmc.user() + ":" + bmc.password()) +
        " -F 'UpdateParameters={};type=application/octet-stream'" + " -F " +
        core::shell_quote("UpdateFile=@" + package.string() + ";type=application/octet-stream") + " " +
        core::shell_quote(endpoint);
    double theirs = 0;
    for (int i = 0; i < rounds; ++i) {
        theirs += seconds_of([&] {
            const auto result = core::run_command(curl, 3600);
            if (result.status != 0) print("curl failed: " + result.output);
        });
    }
    const double megabytes = static_cast<double>(mib) * rounds * 1.048576;
    print(fmt::format("package {} MiB, {} rounds", mib, rounds));
    print(fmt::format("  RedfishClient::multipart  {:8.1f} MB/s   memory growth {} KiB", megabytes / ours,
                      rss_growth));
    print(fmt::format("  curl -F                   {:8.1f} MB/s   peak memory {} KiB", megabytes / theirs,
                      max_rss_kib(RUSAGE_CHILDREN)));
    return 0;
}
