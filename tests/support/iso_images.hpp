// Small stand-ins for ISO images: a file of a given length (sparse, so gigabytes cost nothing) and a file
// whose volume identifier field holds given bytes.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kora_installer::testing {

inline std::string sized_file(const std::filesystem::path& path, std::int64_t size) {
    std::ofstream(path).close();
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size));
    return path.string();
}

// A 64 KiB file whose 32 bytes at the primary volume descriptor's volume identifier are `field`
// (padded with spaces when shorter).
inline std::string iso_with_label(const std::filesystem::path& path, std::string_view field) {
    std::string bytes(65536, '\0');
    std::string padded(field);
    padded.resize(32, ' ');
    bytes.replace(32808, 32, padded);
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

}  // namespace kora_installer::testing
