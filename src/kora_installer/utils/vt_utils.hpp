// Card utilities shared by every subsystem: the per-card command logs, the boot-channel operations, the
// tool dumps and the common exit path.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kora_installer/utils/device/boot_channel.hpp"
#include "kora_installer/utils/device/register_access.hpp"
#include "kora_installer/utils/device/vt_device_fwd.hpp"

namespace kora_installer::utils {

// What the command logs need to know of a card. The card object implements it.
class LoggedCard {
  public:
    virtual ~LoggedCard() = default;
    virtual std::string vt_pci_address() const = 0;
};

// "VT_" + the PCI address with every ":" replaced by "_" + `purpose`: the base name of a card's tool log
// ("VT_0000_03_00.0_ignis_cmd_output").
std::string card_log_name(std::string_view pci_address, std::string_view purpose);
// card_log_name(pci_address, "_logs").
std::string card_log_folder_name(std::string_view pci_address);

// Keeps a command line and its raw output in "<filename>_<YYYYmmdd_HHMMSS>.log", in the card's folder of
// the run's log directory when a card is given, else in the run's log directory. A name already taken in
// the same second gets "_1", "_2", ... after the time stamp, so no earlier log is replaced. Failures are
// printed, never thrown.
void write_to_file(const std::string& filename, const std::string& cmd, const std::string& content,
                   const LoggedCard* device = nullptr);

// The cards in a PCI listing ("lspci -D -nn"), in listing order, holding their address and type only.
device::VTDeviceList parse_vt_devices(std::string_view lspci_output);

// Every card of the host, in listing order, each set up from the tools on a worker of its own; cards
// whose set-up failed twice are in the list too. Empty when the PCI listing cannot be taken.
device::VTDeviceList get_vt_devices_in_parallel();

// PCI address, as the channel's misc file shows it (compare without regard to the case of its hex
// digits), to the boot-channel device name: tbus0, tbus1, ... A channel that cannot be read is reported
// and left out.
device::TbusDeviceMap get_tbus_devices();

// The card's configuration as "cvxconfig ... q" reports it, kept in the card's folder: (output, absent) on
// success, else (absent, error text). Prints nothing.
std::pair<std::optional<std::string>, std::optional<std::string>> dump_cvxconfig(
    const device::VTDevice& device);

// The tools' register dump of the card, kept in the card's folder; its status is not looked at.
void pdtdump_device(const device::VTDevice& device);

// Writes "SW_RESET 1" into the card's boot-channel misc file; the outcome is only printed.
void sw_reset_vt_device(const device::VTDevice& device);

// The card's ATF and UEFI versions: a VT3 card's firmware registers when both give one; otherwise the card
// is reset and both are read from what it prints on its boot console during CONSOLE_READ_TIMEOUT seconds.
std::pair<std::optional<std::string>, std::optional<std::string>> get_atf_uefi_versions(
    const device::VTDevice& device);

// The common exit path: for a non-zero status prints the terminating line and dumps the given cards one
// after another, in list order; then ends the run with the status through an exit request, so every
// clean-up above (the single-instance lock among them) still runs.
[[noreturn]] void cleanup_and_exit(int exit_code, const device::VTDeviceList& devices = {});

// Register reads under the names older callers use: arguments and results exactly as RegisterOperations
// takes and gives them (get_misoc_version, get_mcqi_version, get_midv_information).
std::optional<std::string> get_version_from_register(
    const device::VTDevice& device, std::string_view required_component, bool query_pending = false,
    std::optional<device::InstallationPhase> installation_phase = std::nullopt);
std::optional<std::string> get_nic_fw_version_from_register(
    const device::VTDevice& device, bool query_pending = false,
    std::optional<device::InstallationPhase> installation_phase = std::nullopt);
device::MidvReadResult get_midv_information(const device::VTDevice& device);

}  // namespace kora_installer::utils
