// A card's boot channel during an install: the drain of its misc buffer before the install, and the
// monitor that watches the buffer for the run's ready line, keeps a de-duplicated copy of everything the
// card wrote there and saves it in the card's folder with one status line whenever it stops.
#pragma once

#include <optional>
#include <string>

#include "kora_installer/utils/core/commands.hpp"
#include "kora_installer/utils/device/vt_device_fwd.hpp"
#include "kora_installer/utils/infrastructure/misc_logger.hpp"

namespace kora_installer::utils::installation {

class InstallProgress;

// One read of "/dev/<tbus>/misc", as "cat" of it would give: the text with status 0, or an error text
// with status 1. Read directly, not through a shell: the monitor reads every channel four times a second.
core::CommandResult read_tbus_misc(const std::string& tbus_device);

// Clears the channel's buffer ("CLEAR_ON_READ 1", two reads, "CLEAR_ON_READ 0"; failures ignored) and
// returns what the last read showed: the text against which a ready line must be new. A card without a
// valid boot-channel name is not touched and gives an empty text.
std::string flash_tbus_misc(const device::VTDevice& vt_device);

// Watches the card's channel every poll interval, at most timeout / interval polls. With `progress` it
// stops when the card's entry is settled, when the install thread found the ready line in the tool's
// output or reported a failed install, and records its own outcome there; without it only the ready line
// or the budget ends it. A ready line counts only when the read succeeded and the line is new against
// `misc_baseline`. Returns true when the card was seen ready (by the channel, or through the entry). Never
// writes the card's ready flag; the caller does. Each stop writes one misc log in the card's folder.
bool verify_device(device::VTDevice& vt_device, InstallProgress* progress, double timeout,
                   bool deferred = false, bool runtime = false, std::optional<int> activate = std::nullopt,
                   const std::string& misc_baseline = {});

// Reads the channel once more and writes the logger's text with "[<status_message>]" under
// `file_output_name` in the card's folder; never throws.
void _dump_misc_log(const device::VTDevice& device, infrastructure::MiscLogger& logger,
                    const std::string& file_output_name, const std::string& status_message);

}  // namespace kora_installer::utils::installation
