// Wall time of discovering a host's cards, one card against many: every card is set up on a worker of
// its own, so many cards should take about as long as one. The cards' tools are stand-ins on PATH that
// answer after a fixed delay, like slow card tools do; the delay dominates the process start.
// Usage: discovery_bench [--benchmark_repetitions=N ...]
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/vt_utils.hpp"
#include "support/fake_tools.hpp"
#include "support/run_log_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using kora_installer::testing::FakeTools;

constexpr const char* kToolDelay = "0.05";  // seconds per tool call

// Keeps the set-up's console lines out of the benchmark's report.
class DiscardedOutput final : public kora_installer::utils::infrastructure::OutputSink {
  public:
    void write(std::string_view) override {}
};

// A host with `cards` VT3 cards, each with its management function and its tools' device path.
class SimulatedCards {
  public:
    explicit SimulatedCards(int cards) {
        std::string listing;
        std::string status;
        for (int i = 0; i < cards; ++i) {
            const std::string bus = fmt::format("{:02x}", 3 + i);
            listing += fmt::format(
                "0000:{}:00.0 Ethernet controller [0200]: Ventaro VT3 family [1e7a:c003]\\n", bus);
            listing += fmt::format(
                "0000:{}:00.1 Ethernet controller [0200]: Ventaro VT3 family [1e7a:c003]\\n", bus);
            listing +=
                fmt::format("0000:{}:00.2 DMA controller [0801]: Ventaro Management [1e7a:c00a]\\n", bus);
            status += fmt::format("VT3 /dev/pdt/dv49155_pciconf{} {}:00.0 ok\\n", i, bus);
        }
        const std::string delay = std::string("sleep ") + kToolDelay + "\n";
        tools_.add("pdt", delay + "[ \"$1\" = status ] && printf '" + status + "'; exit 0");
        tools_.add("lspci",
                   delay + "if [ \"$1\" = -D ]; then printf '" + listing +
                       "'; else printf '[PN] Part number: 900-0001\\n[SN] Serial number: VT0001\\n'; fi");
        tools_.add("ignis", delay + "printf 'PSID: VT_0000000042\\nFW Version: 32.41.1000\\n'");
        tools_.add("cvxconfig",
                   delay + "echo 'EMBEDDED_CPU_MODE  EMBEDDED_CPU(1)  EMBEDDED_CPU(1)  EMBEDDED_CPU(1)'");
        tools_.add("cvxprivhost", delay + "echo 'level: RESTRICTED'");
        tools_.add("cvxreg", delay + "echo 'version[0] | 0x00000034'; echo 'version_string[0] | 0x00000033'");
        tools_.add("cvxfwreset", delay + "echo 'Reset-levels:'");
    }

  private:
    FakeTools tools_;
};

double discover_seconds(int cards, benchmark::State& state) {
    SimulatedCards host(cards);
    kora_installer::testing::RunLogDir logs;
    DiscardedOutput discarded;
    kora_installer::utils::infrastructure::install_stdout_sink(&discarded);
    const auto start = Clock::now();
    const auto devices = kora_installer::utils::get_vt_devices_in_parallel();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    kora_installer::utils::infrastructure::install_stdout_sink(nullptr);
    if (devices.size() != static_cast<std::size_t>(cards)) state.SkipWithError("not every card was found");
    return seconds;
}

void BM_Discovery(benchmark::State& state) {
    const int cards = static_cast<int>(state.range(0));
    for (auto _ : state) state.SetIterationTime(discover_seconds(cards, state));
    state.counters["cards"] = cards;
}
BENCHMARK(BM_Discovery)
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Both host sizes in every iteration, so the ratio compares runs under the same machine load.
void BM_DiscoveryScaling32To1(benchmark::State& state) {
    double ratio_sum = 0;
    for (auto _ : state) {
        const double one = discover_seconds(1, state);
        const double many = discover_seconds(32, state);
        ratio_sum += many / one;
        state.SetIterationTime(many);
    }
    state.counters["ratio_32_to_1"] = benchmark::Counter(ratio_sum, benchmark::Counter::kAvgIterations);
    state.counters["goal"] = 1.2;
}
BENCHMARK(BM_DiscoveryScaling32To1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
