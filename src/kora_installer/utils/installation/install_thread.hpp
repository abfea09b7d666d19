// The body of one card's install thread, and the last look at the tool's saved output for a card that no
// one saw become ready.
#pragma once

#include <optional>
#include <string>

#include "kora_installer/utils/device/vt_device_fwd.hpp"

namespace kora_installer::utils::installation {

class InstallProgress;

// Runs the install tool for the card, keeps the command and its output in the card's folder, judges the
// result (a time-out rebinds and resets the card and watches its channel once more) and records the
// outcome in the card's entry, after the pause that follows a ready line in the tool's output; the report
// of an interrupted install has it as soon as it is judged. Does nothing when the supervisor has already
// given the card up. True when the tool's run counts as successful. A boot-channel name other than "tbus" +
// digits fails the install before anything runs.
bool install_vtb(device::VTDevice& vt_device, const std::string& vt_path, InstallProgress& progress,
                 bool deferred = false, std::optional<int> activate = std::nullopt, bool runtime = false,
                 bool keep_log = false);

// Whether the first saved install-tool log in the card's folder holds the run's ready line. Any failure
// to find or read the log gives false.
bool check_vtb_install_log_for_ready_status(const device::VTDevice& vt_device, bool deferred = false,
                                            bool runtime = false, std::optional<int> activate = std::nullopt);

}  // namespace kora_installer::utils::installation
