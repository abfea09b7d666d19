// The resident memory one benchmark adds at its peak. Writing 5 to clear_refs resets the peak to the
// current size, so each benchmark shows its own peak, not the one of the benchmark before it.
#pragma once

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace kora_installer::bench {

// A size field of /proc/self/status ("VmRSS", "VmHWM") in KiB; -1 when it is not there.
inline long status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

class PeakMemory {
  public:
    PeakMemory() {
        std::ofstream("/proc/self/clear_refs") << "5";
        start_kib_ = status_kib("VmRSS");
    }
    // "added_RSS_MiB": the peak above the size at the start.
    void report_added(benchmark::State& state) const {
        state.counters["added_RSS_MiB"] = static_cast<double>(status_kib("VmHWM") - start_kib_) / 1024;
    }
    // "peak_RSS_MiB" as well.
    void report(benchmark::State& state) const {
        state.counters["peak_RSS_MiB"] = static_cast<double>(status_kib("VmHWM")) / 1024;
        report_added(state);
    }

  private:
    long start_kib_ = 0;
};

}  // namespace kora_installer::bench
