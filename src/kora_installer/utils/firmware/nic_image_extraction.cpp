/*
 * Cuts the NIC image out of a mapped package and writes it to a file named after its version. The
 * package is parsed, the NIC component chosen, its range checked and its file name built before
 * anything is created on disk, so a package refused at one of these steps leaves no output behind.
 * The copy loop relies on that range check. Failures leave as PldmError kinds, with system errors
 * funnelled through one helper that adds the path.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "kora_installer/utils/core/fd_io.hpp"
#include "kora_installer/utils/core/os_error.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/firmware/pldm_package_file.hpp"
#include "kora_installer/utils/firmware/pldm_parser.hpp"

namespace kora_installer::utils::firmware {
namespace {

// Written and then released piece by piece, so that cutting out an image of hundreds of megabytes
// keeps only one piece of it resident.
constexpr std::size_t kWriteChunk = 8u << 20;

// Any stat failure counts as absent, a dangling symbolic link included. A directory passes this
// test and fails later, when it is mapped.
bool path_exists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

std::string component_summary(const ComponentInfo& component) {
    return fmt::format("[{}] ID=0x{:04X} ver={}", component.index, component.identifier, component.version);
}

// Returns a copy, because the caller passes a vector that lives only until the end of its
// statement. When nothing matches, the message lists what the package does hold, as in "[0]
// ID=0x0001 ver=1.2".
ComponentInfo require_nic_component(const std::vector<ComponentInfo>& components) {
    if (auto nic = _find_nic_fw_component(components)) return *nic;
    std::string message = "No NIC FW component found in PLDM package.";
    if (!components.empty()) {
        std::vector<std::string> summaries;
        for (const ComponentInfo& component : components) summaries.push_back(component_summary(component));
        message += " Found components: " + core::join(summaries, ", ");
    }
    throw PldmValueError(message);
}

void require_inside_file(const ComponentInfo& nic, std::size_t file_size) {
    // The sum is taken in 64 bits because both fields are 32 bits wide: offset 0xFFFFFF00 plus
    // size 0x200 is 0x100000100, where a 32-bit sum would wrap to 0x100 and pass. An image ending
    // exactly at the end of the file is accepted.
    const std::uint64_t end = std::uint64_t{nic.location_offset} + nic.size;
    if (end > file_size) {
        throw PldmValueError(
            fmt::format("NIC FW component data extends beyond file (offset=0x{:X}, size={}, file_size={})",
                        nic.location_offset, nic.size, file_size));
    }
}

[[noreturn]] void throw_file_error(int error_number, const std::string& path) {
    throw PldmFileError(error_number, core::os_error_text(error_number, path));
}

void create_output_directory(const std::string& output_dir) {
    std::error_code error;
    std::filesystem::create_directories(output_dir, error);
    if (error) throw_file_error(error.value(), output_dir);
}

std::string join_path(const std::string& directory, const std::string& name) {
    if (directory.empty() || directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

void write_all(int fd, std::string_view bytes, const std::string& path) {
    if (const int error = core::write_all(fd, bytes); error != 0) throw_file_error(error, path);
}

void write_image(const core::MappedFile& package, const ComponentInfo& nic, const std::string& output_path) {
    const int fd = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw_file_error(errno, output_path);
    try {
        // An image of 20 MiB goes out as pieces of 8, 8 and 4 MiB. A size of 0 skips the loop and
        // leaves an empty file.
        for (std::size_t done = 0; done < nic.size;) {
            const std::size_t length = std::min<std::size_t>(kWriteChunk, nic.size - done);
            const std::size_t offset = std::size_t{nic.location_offset} + done;
            write_all(fd, package.bytes().substr(offset, length), output_path);
            package.release(offset, length);
            done += length;
        }
    } catch (...) {
        ::close(fd);
        // The descriptor is closed and the first error passed on; the partly written file stays in
        // the output directory.
        throw;
    }
    // The result of close is checked because some file systems report a failed write only at this
    // point.
    if (::close(fd) != 0) throw_file_error(errno, output_path);
}

}  // namespace

std::pair<std::string, std::string> extract_nic_fw_from_pldm(const std::string& pldm_file,
                                                             const std::string& output_dir) {
    if (!path_exists(pldm_file)) throw PldmFileNotFoundError(pldm_file);
    const core::MappedFile package = map_pldm_file(pldm_file);
    const ComponentInfo nic = require_nic_component(_parse_package(package.bytes()).components);
    require_inside_file(nic, package.bytes().size());
    const std::string file_name = nic_fw_file_name(nic.version);
    create_output_directory(output_dir);
    const std::string output_path = join_path(output_dir, file_name);
    write_image(package, nic, output_path);
    // The version is returned as decoded from the package, while the file name holds the cleaned
    // form, so the two can differ.
    return {output_path, nic.version};
}

}  // namespace kora_installer::utils::firmware
