// What tells that a card has come up after an install: the ready line of the run's mode, whether a read of
// the boot channel shows it as new text, and the BMC version that the card's messages may name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kora_installer/utils/device/vt_device_fwd.hpp"

namespace kora_installer::utils::installation {

// "Live Patch NIC Firmware reset done" for a runtime or deferred run with activation 1; "Runtime upgrade
// finished" for any other runtime or deferred run; else "DPU is ready" for a card in DPU mode and "In
// Enhanced NIC mode" for any other card.
std::string _get_expected_status(const device::VTDevice& vt_device, bool deferred = false,
                                 bool runtime = false, std::optional<int> activate = std::nullopt);

// The card's log lines in one read of its boot channel: the lines after the "Log Messages" divider, or,
// in a read without one, every line but the uptime field (which changes with every read); lines of blanks
// are left out.
std::vector<std::string> misc_log_lines(std::string_view read);

// Whether a text of `drained` shows a log that `read` can be held against: where `read` shows the "Log
// Messages" divider, one that shows it too; where it does not, any. Where none does (the drain read
// nothing, or only a header without its divider), nothing in the read is known to be new.
bool misc_drain_holds(const std::vector<std::string>& drained, std::string_view read);

// The log lines of `read` that the card wrote since its boot channel was drained, `drained` holding the
// texts that the drain's reads gave: the lines after the longest run of the read's first lines that one
// drained log shows one after the other. A log kept and appended begins with the whole drained log; a ring
// that drops its oldest lines, with the drained log's last lines; a log shown short or empty for a moment,
// with a piece of it or nothing; a log restarted at the reset, with none. A line that the drain caught
// half-written, and a last line that the read caught half-written, match the line they begin. A read
// without the divider shows the header only where a drained text showed one, and where neither did, its
// first lines that match the drained text's first lines are taken as a header and old. Where a restarted
// log begins line for line as a drained log did (a card that booted the same way again), its lines read as
// old: the content cannot tell them from the kept log, and a stale ready line taken as new would report a
// failed install as done.
std::vector<std::string> misc_lines_written_since(const std::vector<std::string>& drained,
                                                  std::string_view read);

// Whether one of the lines `read` holds since the drain contains `expected`.
bool shows_fresh_ready_line(const std::vector<std::string>& drained, std::string_view read,
                            std::string_view expected);

// Sets the card's post-install running BMC version from the first "BMC firmware was updated to: X.Y-Z"
// in `text`, unless the card already has one (any non-empty text, "N/A" included, stays).
void extract_and_set_bmc_version(device::VTDevice& device, std::string_view text);

}  // namespace kora_installer::utils::installation
