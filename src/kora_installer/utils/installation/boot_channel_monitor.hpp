// A card's boot channel during an install: the drain of its misc buffer before the install, and the
// monitor that watches the buffer for the run's ready line, keeps a de-duplicated copy of everything the
// card wrote there and saves it in the card's folder with one status line whenever it stops.
#pragma once

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kora_installer/utils/core/commands.hpp"
#include "kora_installer/utils/core/deadline.hpp"
#include "kora_installer/utils/device/vt_device_fwd.hpp"
#include "kora_installer/utils/infrastructure/misc_logger.hpp"
#include "kora_installer/utils/installation/ready_lines.hpp"

namespace kora_installer::utils::installation {

class InstallProgress;

// One read of "/dev/<tbus>/misc", as "cat" of it would give: the text with status 0; an error text with
// status 1 when it failed or the node had nothing to give yet; status 124 when the node did not answer
// within the misc read limit, or before `watch_end` when that comes first (the read is then left to end by
// itself, and the next read of the channel joins it for what is left of its limit, and without an answer
// says that the channel is still not answering). Only status 0 is a text the card wrote.
core::CommandResult read_tbus_misc(
    const std::string& tbus_device,
    const core::Deadline& watch_end = core::Deadline(std::numeric_limits<double>::infinity()));

// For tests: reads that open the node without O_NONBLOCK, so that a FIFO nobody writes plays a node that
// does not honour it.
void set_misc_reads_blocking_for_tests(bool blocking);

// Clears the channel's buffer ("CLEAR_ON_READ 1", two reads, "CLEAR_ON_READ 0"; a failed command stops
// none of the others) and tells whether the clear took effect (misc_clear_took_effect), with the texts its
// reads gave. Nothing, and the channel not touched, when the card has no valid boot-channel name.
MiscDrain flash_tbus_misc(const device::VTDevice& vt_device);

// Watches the card's channel every poll interval, for at most `timeout` seconds on the clock and at most
// timeout / interval polls, whichever ends first. With `progress` it stops when the card's entry is
// settled, when the install thread found the ready line in the tool's output or reported a failed install,
// and records its own outcome there; without it only the ready line or the budget ends it. A ready line
// counts only when the read succeeded and the card wrote the line since the drain (shows_fresh_ready_line):
// after a clear that took effect, anywhere in the read; on a channel that kept its log, as `drain` shows
// it, or, where that holds nothing to compare the read with (misc_drain_holds: the drain read nothing, or no
// log), as the first read that shows log lines does. Each read is compared with the drain, never with an
// earlier read: a read that shows the log short or empty sets nothing up for the next, and a ring that
// rotated past the drained lines holds only new ones. No read outlasts the misc read limit or
// the end of the watch, and a read joins one still under way for what is left of that one's limit, so a
// channel that never answers costs one read limit per watch: the monitor ends within its budget plus one read
// limit (the final read that goes with every stop), or within one read limit after its entry was settled.
// Returns true when the card was seen ready (by the channel, or through the entry). Never writes the card's
// ready flag; the caller does. Each stop writes one misc log in the card's folder.
bool verify_device(device::VTDevice& vt_device, InstallProgress* progress, double timeout,
                   bool deferred = false, bool runtime = false, std::optional<int> activate = std::nullopt,
                   MiscDrain drain = {});

// Reads the channel once more and writes the logger's text with "[<status_message>]" under
// `file_output_name` in the card's folder; never throws.
void _dump_misc_log(const device::VTDevice& device, infrastructure::MiscLogger& logger,
                    const std::string& file_output_name, const std::string& status_message);

}  // namespace kora_installer::utils::installation
