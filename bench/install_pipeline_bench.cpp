// Wall time of installing N simulated cards whose ready lines appear after the same delay, against that
// delay: the cards are installed at once, so N cards should take the delay plus the monitor's poll and the
// supervision's interval, whatever N. Also the processor time the program itself spends while it watches
// them (its monitor, install and supervising threads together; the tools it runs are not counted), per
// card and second. Runs card_probe's install inside a simulated host (root and unshare needed).
// Usage: install_pipeline_bench [--benchmark_repetitions=N ...]
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "card_host.hpp"
#include "simulated_host.hpp"

namespace {

using namespace kora_installer::e2e;

constexpr double kReadyDelay = 3.0;  // seconds from the tool's start to each card's ready line

void BM_InstallCards(benchmark::State& state) {
    const int cards = static_cast<int>(state.range(0));
    double cpu_per_card_second = 0;
    for (auto _ : state) {
        SimulatedHost host;
        host.write_file("/tmp/bench.vtb", "bundle\n");
        host.fake_tool_at("/usr/sbin/vtb-install");
        for (int i = 0; i < cards; ++i) {
            CardSpec card = card_of(CardType::VT3, 0x10 + i, i);
            card.install.ready_after = kReadyDelay;
            card.install.runs_after_ready = 0.0;
            host.add_card(card);
        }
        const RunResult result = host.run_program(KORA_CARD_PROBE, {"install", "/tmp/bench.vtb"},
                                                  {std::chrono::milliseconds(300000), ""});
        const auto probe = probe_result(result);
        if (!result.exited_with(0) || !probe || (*probe)["ready"].size() != static_cast<std::size_t>(cards)) {
            state.SkipWithError("not every card became ready");
            break;
        }
        const double seconds = (*probe)["pipeline_seconds"].get<double>();
        state.SetIterationTime(seconds);
        cpu_per_card_second = (*probe)["pipeline_cpu_seconds"].get<double>() / (cards * seconds);
        state.counters["over_delay_s"] = seconds - kReadyDelay;
    }
    state.counters["cards"] = cards;
    state.counters["cpu_pct_per_card"] = 100.0 * cpu_per_card_second;
}

BENCHMARK(BM_InstallCards)->Arg(1)->Arg(8)->Arg(32)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
