// Card utilities shared by every subsystem: the per-card command logs and the common exit path.
#pragma once

#include <string>
#include <string_view>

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

// The common exit path: for a non-zero status prints the terminating line, then ends the run with the
// status through an exit request, so every clean-up above still runs.
[[noreturn]] void cleanup_and_exit(int exit_code);

}  // namespace kora_installer::utils
