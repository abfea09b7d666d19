// Cost of reading a 256 MiB PLDM package and cutting its NIC image out, next to a plain copy of the
// same bytes through a heap buffer (read whole, write whole): time and peak resident memory of each.
// Usage: pldm_bench
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fmt/format.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "../tests/support/pldm_package_builder.hpp"
#include "kora_installer/utils/core/mapped_file.hpp"
#include "kora_installer/utils/firmware/pldm_parser.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"

namespace {

namespace fs = std::filesystem;
namespace firmware = kora_installer::utils::firmware;
using Clock = std::chrono::steady_clock;
using kora_installer::utils::infrastructure::print;

constexpr std::uint32_t kImageSize = 256u << 20;

void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) throw std::runtime_error("write failed");
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void build_package(const fs::path& path) {
    kora_installer::testing::PldmPackageBuilder builder;
    builder.components = {{.version = "32.47.1026", .size = kImageSize}};
    const std::string metadata = builder.metadata();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create the package");
    write_all(fd, metadata.data(), metadata.size());
    std::string chunk(1u << 20, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131 + 7);
    for (std::uint32_t done = 0; done < kImageSize; done += static_cast<std::uint32_t>(chunk.size())) {
        write_all(fd, chunk.data(), chunk.size());
    }
    ::close(fd);
}

long status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// Writing 5 to clear_refs resets the peak resident size to the current one, so each phase shows its
// own peak.
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

long max_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// `image_bytes` moved by the phase, for its throughput; 0 prints none.
void measure(const std::string& label, std::size_t image_bytes, const std::function<void()>& body) {
    reset_peak();
    const long rss_before = status_kib("VmRSS");
    const long maxrss_before = max_rss_kib();
    const auto start = Clock::now();
    body();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const long peak = status_kib("VmHWM");
    const std::string throughput = image_bytes == 0
                                       ? std::string(11, ' ')
                                       : fmt::format("{:5.0f} MiB/s", image_bytes / 1048576.0 / seconds);
    print(fmt::format(
        "{:<34} {:8.1f} ms  {}  peak RSS {:6.1f} MiB (+{:.1f} MiB)  ru_maxrss {:.1f} -> {:.1f} MiB", label,
        seconds * 1000, throughput, peak / 1024.0, (peak - rss_before) / 1024.0, maxrss_before / 1024.0,
        max_rss_kib() / 1024.0));
}

void plain_copy(const fs::path& from, const fs::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw std::runtime_error("cannot open the package");
    std::string buffer(fs::file_size(from), '\0');
    for (std::size_t done = 0; done < buffer.size();) {
        const ssize_t got = ::read(in, buffer.data() + done, buffer.size() - done);
        if (got <= 0) throw std::runtime_error("read failed");
        done += static_cast<std::size_t>(got);
    }
    ::close(in);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) throw std::runtime_error("cannot create the copy");
    write_all(out, buffer.data(), buffer.size());
    ::close(out);
}

}  // namespace

int main() {
    std::string pattern = (fs::temp_directory_path() / "pldm_bench_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const fs::path dir = pattern;
    const fs::path package = dir / "big.fwpkg";
    build_package(package);
    print(
        fmt::format("package: {} bytes, one NIC image of {} MiB", fs::file_size(package), kImageSize >> 20));
    measure("parse only (mapped)", 0, [&] {
        const kora_installer::utils::core::MappedFile map(package.string());
        if (firmware::_parse_package(map.bytes()).components.size() != 1)
            throw std::runtime_error("bad parse");
    });
    measure("parse + NIC extraction (mapped)", kImageSize,
            [&] { firmware::extract_nic_fw_from_pldm(package.string(), (dir / "nic").string()); });
    measure("plain copy (read + write, heap)", kImageSize, [&] { plain_copy(package, dir / "copy.bin"); });
    fs::remove_all(dir);
    return 0;
}
