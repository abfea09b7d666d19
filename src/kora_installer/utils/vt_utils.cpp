#include "kora_installer/utils/vt_utils.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "kora_installer/utils/core/commands.hpp"
#include "kora_installer/utils/core/exit_request.hpp"
#include "kora_installer/utils/core/fd_io.hpp"
#include "kora_installer/utils/core/os_error.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/infrastructure/logging_utils.hpp"

namespace kora_installer::utils {
namespace {

using infrastructure::print;

struct WriteFailure {
    std::string text;
};

// Opens a new file for the log, never one that exists; returns the descriptor.
int create_log_file(const std::string& directory, const std::string& filename, const std::string& stamp) {
    for (int attempt = 0;; ++attempt) {
        std::string suffix;
        if (attempt > 0) suffix = '_' + std::to_string(attempt);
        const std::string path = directory + "/" + filename + "_" + stamp + suffix + ".log";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) return fd;
        if (errno != EEXIST) throw WriteFailure{core::os_error_text(errno, path)};
    }
}

void write_or_throw(int fd, std::string_view text) {
    if (const int error = core::write_all(fd, text); error != 0)
        throw WriteFailure{core::os_error_text(error)};
}

}  // namespace

std::string card_log_name(std::string_view pci_address, std::string_view purpose) {
    return "VT_" + core::replace_all(pci_address, ":", "_") + std::string(purpose);
}

std::string card_log_folder_name(std::string_view pci_address) {
    return card_log_name(pci_address, "_logs");
}

void write_to_file(const std::string& filename, const std::string& cmd, const std::string& content,
                   const LoggedCard* device) {
    const std::string stamp = infrastructure::local_timestamp();
    try {
        std::string directory = infrastructure::get_log_dir();
        if (device != nullptr) {
            directory += '/';
            directory += card_log_folder_name(device->vt_pci_address());
            std::error_code error;
            std::filesystem::create_directories(directory, error);
            if (error) throw WriteFailure{core::os_error_text(error.value(), directory)};
        }
        const int fd = create_log_file(directory, filename, stamp);
        try {
            write_or_throw(fd, "Command: " + cmd + "\n\n");
            write_or_throw(fd, content);
        } catch (...) {
            ::close(fd);
            throw;
        }
        if (::close(fd) != 0) throw WriteFailure{core::os_error_text(errno)};
    } catch (const WriteFailure& failure) {
        print("ERROR: Failed to write the output of the '" + cmd + "' command to '" + filename +
              "': " + failure.text);
    }
}

device::TbusDeviceMap get_tbus_devices() {
    return device::map_tbus_devices();
}

std::pair<std::optional<std::string>, std::optional<std::string>> dump_cvxconfig(
    const device::VTDevice& device) {
    const auto& pdt = device.pdt_address();
    if (!pdt || pdt->empty()) return {std::nullopt, "No PDT address available"};
    const std::string command = "cvxconfig -d " + core::shell_quote(*pdt) + " q";
    const auto result = core::run_command(command);
    write_to_file(card_log_name(device.vt_pci_address(), "_cvxconfig_output"), command, result.output,
                  &device);
    if (result.status != 0) return {std::nullopt, "cvxconfig command failed: " + result.output};
    return {result.output, std::nullopt};
}

void pdtdump_device(const device::VTDevice& device) {
    const auto& pdt = device.pdt_address();
    if (!pdt || pdt->empty()) {
        print("No PDT address available for device " + device.vt_pci_address());
        return;
    }
    const std::string command = "pdtdump " + core::shell_quote(*pdt);
    const auto result = core::run_command(command);
    write_to_file(card_log_name(device.vt_pci_address(), "_pdtdump_output"), command, result.output, &device);
}

void sw_reset_vt_device(const device::VTDevice& device) {
    device::reset_boot_channel(device.vt_pci_address(), device.tbus_device());
}

std::pair<std::optional<std::string>, std::optional<std::string>> get_atf_uefi_versions(
    const device::VTDevice& device) {
    if (device.device_type() == device::DeviceType::VT3) {
        const auto phase = device::InstallationPhase::CONSOLE_FALLBACK;
        auto atf = get_version_from_register(device, "ATF", false, phase);
        auto uefi = get_version_from_register(device, "UEFI", false, phase);
        if (atf && !atf->empty() && uefi && !uefi->empty()) return {std::move(atf), std::move(uefi)};
    }
    auto console = device::capture_console_versions(device.vt_pci_address(), device.tbus_device());
    return {std::move(console.atf), std::move(console.uefi)};
}

void cleanup_and_exit(int exit_code, const device::VTDeviceList& devices) {
    if (exit_code != 0) {
        print("ERROR: Process is terminating with exit code " + std::to_string(exit_code) + "!");
        if (!devices.empty()) {
            print("INFO: Running pdtdump on devices, this may take few minutes");
            for (const auto& device : devices) pdtdump_device(*device);
        }
    }
    // Unwinding, not ending the process here: the lock and the temporary directories above are released
    // after the dumps.
    core::request_exit(exit_code);
}

}  // namespace kora_installer::utils
