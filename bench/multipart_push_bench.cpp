// The client's multipart push of a package to the mock BMC's push endpoint, next to curl -F pushing the
// same file to the same endpoint: throughput, and the memory the push adds to this process (the package
// is streamed from disk, so it must stay flat while the package grows). Both run in the same binary
// against the same mock, so they share the machine's load.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "kora_installer/utils/core/commands.hpp"
#include "kora_installer/utils/redfish/client.hpp"
#include "peak_memory.hpp"
#include "support/mock_bmc.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace core = kora_installer::utils::core;
namespace redfish = kora_installer::utils::redfish;

constexpr int kRepetitions = 3;

void with_statistics(benchmark::internal::Benchmark* benchmark) {
    benchmark->Repetitions(kRepetitions)
        ->DisplayAggregatesOnly(true)
        ->UseRealTime()
        ->ArgName("MiB")
        ->Arg(16)
        ->Arg(256)
        ->Unit(benchmark::kMillisecond);
}

// One mock BMC and one directory of sparse packages for the whole run.
class Bench {
  public:
    const fs::path& package(long mib) {
        auto found = packages_.find(mib);
        if (found == packages_.end()) {
            const auto path = dir_.path() / (std::to_string(mib) + ".pldm");
            std::ofstream(path).close();
            fs::resize_file(path, static_cast<std::uintmax_t>(mib) << 20);
            found = packages_.emplace(mib, path).first;
        }
        return found->second;
    }
    kora_installer::testing::MockBmc& bmc() { return bmc_; }

  private:
    kora_installer::testing::TempDir dir_;
    kora_installer::testing::MockBmc bmc_;
    std::map<long, fs::path> packages_;
};

Bench& bench() {
    static Bench instance;
    return instance;
}

void BM_ClientMultipartPush(benchmark::State& state) {
    const auto& package = bench().package(state.range(0));
    auto& bmc = bench().bmc();
    redfish::ClientOptions options;
    options.port = bmc.port();
    options.verify = bmc.ca_bundle().string();
    redfish::RedfishClient client("127.0.0.1", bmc.user(), bmc.password(), options);
    const kora_installer::bench::PeakMemory memory;
    for (auto _ : state) {
        client.multipart(redfish::DEFAULT_MULTIPART_PUSH_URI,
                         {{"UpdateParameters", "{}", "application/octet-stream"}},
                         {"UpdateFile", package.string(), "application/octet-stream"});
    }
    memory.report_added(state);
    state.SetBytesProcessed(state.iterations() * (state.range(0) << 20));
}
BENCHMARK(BM_ClientMultipartPush)->Apply(with_statistics);

void BM_CurlMultipartPush(benchmark::State& state) {
    const auto& package = bench().package(state.range(0));
    auto& bmc = bench().bmc();
    const std::string endpoint =
        "https://127.0.0.1:" + std::to_string(bmc.port()) + std::string(redfish::DEFAULT_MULTIPART_PUSH_URI);
    const std::string curl =
        "curl -sS --fail -o /dev/null --cacert " + core::shell_quote(bmc.ca_bundle().string()) + " -u " +
        core::shell_quote(bmc.user() + ":" + bmc.password()) +
        " -F 'UpdateParameters={};type=application/octet-stream' -F " +
        core::shell_quote("UpdateFile=@" + package.string() + ";type=application/octet-stream") + " " +
        core::shell_quote(endpoint);
    for (auto _ : state) {
        const auto result = core::run_command(curl, 3600);
        if (result.status != 0) {
            state.SkipWithError(("curl failed: " + result.output).c_str());
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * (state.range(0) << 20));
}
BENCHMARK(BM_CurlMultipartPush)->Apply(with_statistics);

}  // namespace
