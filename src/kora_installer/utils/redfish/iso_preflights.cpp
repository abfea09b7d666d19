/*
 * Measures local image files and reads a volume label straight from the bytes of an ISO, then
 * compares the result with a size cap or an expected label. A stat, open or read that fails ends
 * in throw_unreadable(), so those causes reach the caller as one exception type. The checks share
 * no state and look the path up afresh on each call, so they do not depend on each other's order.
 */
#include "kora_installer/utils/redfish/iso_preflights.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kora_installer/utils/core/os_error.hpp"
#include "kora_installer/utils/core/quoted_text.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/infrastructure/log_tree.hpp"
#include "kora_installer/utils/redfish/error_cause.hpp"

namespace kora_installer::utils::redfish {
namespace {

infrastructure::Logger& log() {
    return infrastructure::get_logger(ISO_PREFLIGHTS_LOGGER);
}

// The error number comes in as an argument because building the message may itself change errno.
[[noreturn]] void throw_unreadable(const std::string& path, int error) {
    throw_caused_by(LocalIsoMissingError("cannot read ISO " + core::repr_text(path) + ": " +
                                         core::os_error_text(error, path)),
                    core::OsError(error, path));
}

}  // namespace

std::int64_t safe_getsize(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) throw_unreadable(path, errno);
    return static_cast<std::int64_t>(info.st_size);
}

std::int64_t check_combined_file_size_under_5gb(const std::string& image_path,
                                                const std::optional<std::string>& config_path,
                                                std::optional<std::int64_t> cap_bytes) {
    const std::int64_t cap = cap_bytes.value_or(EMMC_CAP_BYTES);
    std::int64_t total = safe_getsize(image_path);
    if (config_path && !config_path->empty()) total += safe_getsize(*config_path);
    // A total equal to the cap passes: with a cap of 100, files of 60 and 40 bytes are accepted,
    // and one byte more throws.
    if (total > cap) {
        throw FileTooLargeError("image+config combined size " + std::to_string(total) +
                                " B exceeds eMMC cap " + std::to_string(cap) + " B");
    }
    log().debug("file-size pre-flight OK ({} bytes <= {})", total, cap);
    return total;
}

// A field of "CIDATA" and 26 blanks gives "CIDATA". Each byte is judged alone and not as UTF-8, so
// a two-byte character becomes two replacement characters.
std::string volume_label_from_field(std::string_view field) {
    std::string decoded;
    for (const char byte : field) {
        // Where char is signed, a byte such as 0xC3 is negative and would pass as ASCII without
        // the cast.
        if (static_cast<unsigned char>(byte) < 0x80) {
            decoded += byte;
        } else {
            decoded += "\xEF\xBF\xBD";
        }
    }
    return core::strip(decoded);
}

std::string read_iso_volume_label(const std::string& iso_path) {
    const int fd = ::open(iso_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw_unreadable(iso_path, errno);
    char field[PVD_VOLUME_ID_LENGTH];
    std::size_t got = 0;
    int error = 0;
    while (got < sizeof field) {
        // Offset and length both move with `got`, so a short read resumes where it stopped,
        // starting from byte 32808.
        const ssize_t n = ::pread(fd, field + got, sizeof field - got, PVD_VOLUME_ID_OFFSET + got);
        if (n < 0 && errno == EINTR) continue;
        // Saved at once, since close() below may overwrite errno.
        if (n < 0) error = errno;
        // Zero means the end of the file and is no error: a file that ends before the field gives
        // an empty label.
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (error != 0) throw_unreadable(iso_path, error);
    return volume_label_from_field(std::string_view(field, got));
}

std::string check_cidata_volume_label(const std::string& config_path) {
    const std::string label = read_iso_volume_label(config_path);
    // The comparison is exact, so "cidata" in lower case is refused.
    if (label != CIDATA_LABEL) {
        throw CIDATALabelMissingError("config ISO " + core::repr_text(config_path) + " has volume label " +
                                      core::repr_text(label) + ", expected " + core::repr_text(CIDATA_LABEL) +
                                      ". Without the label, Ostrel UEFI will not auto-consume the cloud-init "
                                      "config.");
    }
    log().debug("CIDATA label pre-flight OK ({} -> {})", core::escaped_text(config_path),
                core::escaped_text(label));
    return label;
}

}  // namespace kora_installer::utils::redfish
