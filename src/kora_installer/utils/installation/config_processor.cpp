/*
 * Writes one configuration file per card and records its path on the card object. The source
 * file's extension selects how the text is rendered, and a shared loop then calls that renderer
 * with each card's boot-channel name and creates the result. The output directory is a
 * process-wide string held without a lock, so changing it must not overlap with generation on
 * another thread.
 */
#include "kora_installer/utils/installation/config_processor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kora_installer/utils/core/fd_io.hpp"
#include "kora_installer/utils/core/os_error.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/device/tbus_name.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"

namespace kora_installer::utils::installation {
namespace {

std::string g_device_config_dir = "/tmp";

// Another program may recreate the path between the removal and the exclusive create; a few rounds
// settle a race, a persistent one is an error.
constexpr int kCreateAttempts = 3;

// The part of the path's last component from its last dot, lower-cased; a dot that begins the component
// starts no extension.
std::string extension_of(const std::string& path) {
    // Only the last component is searched, so "/etc/conf.d/vt" gives an empty string although a
    // directory has a dot, while "/etc/VT.YAML" gives ".yaml".
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    return core::to_lower_ascii(name.substr(dot));
}

[[noreturn]] void throw_os_error(int error, const std::string& path) {
    throw ConfigError(core::os_error_text(error, path));
}

// The directory is world-writable: what stands at the path may belong to someone else or be a link to
// a file the install tool must never run, so it is removed and the file made exclusively.
void write_device_config_file(const std::string& path, const std::string& content) {
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        // ENOENT just means the path was already free. For a symbolic link, unlink removes the
        // link and leaves its target alone.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw_os_error(errno, path);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            throw_os_error(errno, path);
        }
        // The umask can take bits away from the mode passed to open, so fchmod sets exactly 0600.
        // From here the first error is kept and later steps do not replace it.
        int error = ::fchmod(fd, 0600) == 0 ? 0 : errno;
        if (error == 0) error = core::write_all(fd, content);
        // The descriptor is closed after a failure too. An error from close counts when nothing
        // failed before it, because some file systems report a failed write only here.
        if (::close(fd) != 0 && error == 0) error = errno;
        if (error != 0) {
            ::unlink(path.c_str());
            // The code was saved before the cleanup, so an errno changed by unlink does not hide
            // the real cause.
            throw_os_error(error, path);
        }
        return;
    }
    throw_os_error(EEXIST, path);
}

template <typename Render>
void write_device_files(const device::VTDeviceList& vt_devices, Render render) {
    for (const auto& device : vt_devices) {
        const auto& tbus = device->tbus_device();
        if (!tbus || tbus->empty()) {
            infrastructure::print("ERROR: Device " + device->vt_pci_address() +
                                  " is missing a 'tbus_device' attribute.");
            continue;
        }
        if (!device::is_tbus_device_name(*tbus))
            throw ConfigError("Device " + device->vt_pci_address() + " has the boot-channel name '" + *tbus +
                              "', which is not tbus followed by a number; no configuration file is written");
        const std::string path = device_config_path(*tbus);
        // The text is rendered before the write starts, so a render that throws leaves whatever
        // stands at this path untouched.
        write_device_config_file(path, render(*tbus));
        // Set only after the write succeeded; a card skipped above keeps the value it had.
        device->set_device_config_file(path);
    }
}

}  // namespace

// Ends a line at "\n", "\r" or "\r\n", the pair counting once. Blank lines are kept, but a final
// line ending adds no empty line: "a\r\n\nb\n" gives "a", "", "b", and empty text gives no lines.
std::vector<std::string> _split_config_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        lines.emplace_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

std::string device_config_path(const std::string& tbus_device) {
    return g_device_config_dir + "/" + tbus_device + "-vt.cfg";
}

void set_device_config_dir_for_tests(const std::string& dir) {
    g_device_config_dir = dir;
}

// An unreadable file raises ConfigError, while bad YAML keeps its own exception type and gains the
// file's path in the message.
core::YamlNodePtr _load_yaml_config(const std::string& config_file_path) {
    const core::FileText file = core::read_whole_file(config_file_path);
    if (!file.text) throw_os_error(file.error, config_file_path);
    try {
        return core::load_yaml11(*file.text);
    } catch (const core::YamlReadError& error) {
        throw core::YamlReadError("Configuration file '" + config_file_path + "': " + error.what());
    }
}

void generate_device_cfg(const device::VTDeviceList& vt_devices, const std::string& config_file_path) {
    const std::string extension = extension_of(config_file_path);
    if (extension == ".yaml" || extension == ".yml") {
        // Parsed once, before any card's file is touched, and shared by all renders.
        const core::YamlNodePtr document = _load_yaml_config(config_file_path);
        write_device_files(vt_devices, [&](const std::string& tbus) {
            return _generate_ini_content_from_yaml(*document, tbus);
        });
    } else if (extension == ".cfg") {
        write_device_files(vt_devices, [&](const std::string& tbus) {
            return _legacy_config_processor(config_file_path, tbus);
        });
    } else {
        throw ConfigError("Unsupported configuration file format: " + extension);
    }
}

}  // namespace kora_installer::utils::installation
