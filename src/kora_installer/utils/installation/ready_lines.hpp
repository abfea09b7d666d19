// What tells that a card has come up after an install: the ready line of the run's mode, whether a read of
// the boot channel shows it as new text, and the BMC version that the card's messages may name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kora_installer/utils/device/vt_device_fwd.hpp"

namespace kora_installer::utils::installation {

// "Live Patch NIC Firmware reset done" for a runtime or deferred run with activation 1; "Runtime upgrade
// finished" for any other runtime or deferred run; else "DPU is ready" for a card in DPU mode and "In
// Enhanced NIC mode" for any other card.
std::string _get_expected_status(const device::VTDevice& vt_device, bool deferred = false,
                                 bool runtime = false, std::optional<int> activate = std::nullopt);

// Whether the card's log started anew between `baseline` and `read`, as far as `expected` is concerned:
// the header's uptime went back, and the log section no longer begins with the baseline's log lines up to
// its last one that holds `expected`. A channel whose driver refuses CLEAR_ON_READ keeps its log across the
// card's reset, so a lower uptime alone does not make its old ready line new; lines after that one do not
// tell whether the log restarted.
bool misc_log_restarted(std::string_view baseline, std::string_view read, std::string_view expected);

// Whether `read` shows `expected` in a line that the boot channel did not already show at `baseline` (its
// text right after the drain). Lines count as multisets: a ready line left over from an earlier boot does
// not count, the same line printed once more does. In a log that restarted since the baseline every ready
// line is new.
bool shows_fresh_ready_line(std::string_view baseline, std::string_view read, std::string_view expected);

// Sets the card's post-install running BMC version from the first "BMC firmware was updated to: X.Y-Z"
// in `text`, unless the card already has one (any non-empty text, "N/A" included, stays).
void extract_and_set_bmc_version(device::VTDevice& device, std::string_view text);

}  // namespace kora_installer::utils::installation
