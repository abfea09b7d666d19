// Reading a PLDM package and cutting its NIC image out, next to a plain copy of the same bytes through a
// heap buffer (read whole, write whole), on a small and a 256 MiB package: time, throughput and the peak
// resident memory each adds. The copy runs in the same binary, on the same file, as the figure it is
// compared with.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "../tests/support/pldm_package_builder.hpp"
#include "kora_installer/utils/core/fd_io.hpp"
#include "kora_installer/utils/core/mapped_file.hpp"
#include "kora_installer/utils/firmware/pldm_parser.hpp"
#include "peak_memory.hpp"

namespace {

namespace fs = std::filesystem;
namespace firmware = kora_installer::utils::firmware;

constexpr int kRepetitions = 5;

void with_statistics(benchmark::internal::Benchmark* benchmark) {
    // Each benchmark registered through this runs at 4 and at 256, which it reads back as
    // state.range(0) in MiB. Real time is used so that waiting for the disk counts too.
    benchmark->Repetitions(kRepetitions)
        ->DisplayAggregatesOnly(true)
        ->UseRealTime()
        ->ArgName("MiB")
        ->Arg(4)
        ->Arg(256);
}

void write_or_throw(int fd, std::string_view bytes) {
    if (kora_installer::utils::core::write_all(fd, bytes) != 0) throw std::runtime_error("write failed");
}

// One directory for the run's packages and outputs, removed when the run ends.
class Workspace {
  public:
    Workspace() {
        // mkdtemp writes the final name over the six X characters in place, so the path has to be
        // a mutable string; dir_ is taken from it only after success.
        std::string pattern = (fs::temp_directory_path() / "pldm_bench_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a directory");
        dir_ = pattern;
    }
    ~Workspace() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    // A copy would name the same directory, and whichever object died first would delete it under
    // the other.
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    const fs::path& dir() const { return dir_; }

    // A package with one NIC image of `mib` MiB, built on first use.
    const fs::path& package(std::int64_t mib) {
        auto found = packages_.find(mib);
        if (found == packages_.end())
            found = packages_.emplace(mib, build(dir_ / (std::to_string(mib) + ".fwpkg"), mib)).first;
        // A std::map never moves its elements, so this reference stays valid when a package of
        // another size is added later.
        return found->second;
    }

  private:
    static fs::path build(const fs::path& path, std::int64_t mib) {
        // The size field is 32 bits wide, so mib must stay below 4096; 256 gives 268435456.
        const auto image_size = static_cast<std::uint32_t>(mib << 20);
        kora_installer::testing::PldmPackageBuilder builder;
        builder.components = {{.version = "32.47.1026", .size = image_size}};
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) throw std::runtime_error("cannot create the package");
        write_or_throw(fd, builder.metadata());
        std::string chunk(1u << 20, '\0');
        for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131 + 7);
        // The metadata goes first, then mib chunks of 1 MiB, which add up to exactly the
        // image_size declared in it. The chunk's bytes start 7, 138, 13 and repeat every 256.
        for (std::int64_t done = 0; done < mib; ++done) write_or_throw(fd, chunk);
        ::close(fd);
        return path;
    }

    fs::path dir_;
    std::map<std::int64_t, fs::path> packages_;
};

Workspace& workspace() {
    // Built on the first call and destroyed at normal exit, which is when the directory goes away.
    static Workspace instance;
    return instance;
}

using kora_installer::bench::PeakMemory;

void BM_ParseOnly(benchmark::State& state) {
    // Fetching the package before PeakMemory is constructed keeps a first-use build out of both
    // the memory figure and the timed loop.
    const std::string package = workspace().package(state.range(0)).string();
    const PeakMemory memory;
    for (auto _ : state) {
        // Constructed inside the loop, so opening and releasing the map is part of every measured
        // iteration.
        const kora_installer::utils::core::MappedFile map(package);
        if (firmware::_parse_package(map.bytes()).components.size() != 1) {
            state.SkipWithError("the package did not parse");
            break;
        }
    }
    memory.report(state);
}
BENCHMARK(BM_ParseOnly)->Apply(with_statistics)->Unit(benchmark::kMicrosecond);

void BM_ParseAndExtractNic(benchmark::State& state) {
    const std::string package = workspace().package(state.range(0)).string();
    const std::string output_dir = workspace().dir().string();
    const PeakMemory memory;
    for (auto _ : state) firmware::extract_nic_fw_from_pldm(package, output_dir);
    memory.report(state);
    // Counts image bytes only, leaving out the package's metadata.
    state.SetBytesProcessed(state.iterations() * (state.range(0) << 20));
}
BENCHMARK(BM_ParseAndExtractNic)->Apply(with_statistics)->Unit(benchmark::kMillisecond);

void plain_copy(const fs::path& from, const fs::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw std::runtime_error("cannot open the package");
    // Holds the whole package at once, so this benchmark's peak memory grows with the package
    // size.
    std::string buffer(fs::file_size(from), '\0');
    for (std::size_t done = 0; done < buffer.size();) {
        const ssize_t got = ::read(in, buffer.data() + done, buffer.size() - done);
        // read may return less than asked, hence the loop; 0 before the buffer is full means the
        // file got shorter, and treating it as an error also prevents an endless loop.
        if (got <= 0) throw std::runtime_error("read failed");
        done += static_cast<std::size_t>(got);
    }
    ::close(in);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) throw std::runtime_error("cannot create the copy");
    write_or_throw(out, buffer);
    ::close(out);
}

void BM_PlainCopy(benchmark::State& state) {
    const fs::path package = workspace().package(state.range(0));
    // Every iteration and both sizes reuse this one file, which plain_copy truncates on opening.
    const fs::path copy = workspace().dir() / "copy.bin";
    const PeakMemory memory;
    for (auto _ : state) plain_copy(package, copy);
    memory.report(state);
    state.SetBytesProcessed(state.iterations() * (state.range(0) << 20));
}
BENCHMARK(BM_PlainCopy)->Apply(with_statistics)->Unit(benchmark::kMillisecond);

}  // namespace
