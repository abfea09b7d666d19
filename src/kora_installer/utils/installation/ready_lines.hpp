// What tells that a card has come up after an install: the ready line of the run's mode, whether the drain
// of its boot channel emptied the log, whether a read of the channel shows the ready line as new text, and
// the BMC version that the card's messages may name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kora_installer/utils/core/commands.hpp"
#include "kora_installer/utils/device/vt_device_fwd.hpp"

namespace kora_installer::utils::installation {

// "Live Patch NIC Firmware reset done" for a runtime or deferred run with activation 1; "Runtime upgrade
// finished" for any other runtime or deferred run; else "DPU is ready" for a card in DPU mode and "In
// Enhanced NIC mode" for any other card.
std::string _get_expected_status(const device::VTDevice& vt_device, bool deferred = false,
                                 bool runtime = false, std::optional<int> activate = std::nullopt);

// What the drain of a card's boot channel left (flash_tbus_misc): whether its clear took effect, and the
// texts its reads gave, in order.
struct MiscDrain {
    // The channel emptied its log on the drain's read: everything the card writes after the drain is new,
    // whatever it repeats of the log that was cleared.
    bool cleared = false;
    // Held against later reads where the clear did not take effect: a ready line in them is a stale one.
    std::vector<std::string> texts = {};
};

// Whether the drain's clear took effect: the write of "CLEAR_ON_READ 1" succeeded (`clear_status` 0), both
// reads gave text, and the second shows the log the first showed emptied: the divider where the first
// showed it, and none of the first's log lines. A second read that still shows one of them may be a log the
// channel kept, or a line the card wrote again between the reads; the content cannot tell, and the kept log
// is the answer that never takes a stale ready line for new.
bool misc_clear_took_effect(int clear_status, const core::CommandResult& before,
                            const core::CommandResult& after);

// The card's log lines in one read of its boot channel: the lines after the "Log Messages" divider, or,
// in a read without one, every line but the header's fields on top (a word of capitals, digits and
// underscores, blanks and a value: "BOOT_STATE  RUNNING", which change with the card's state) and the
// uptime field (which changes with every read); lines of blanks are left out. A line that holds a ready
// line is the card's message, never a field.
std::vector<std::string> misc_log_lines(std::string_view read);

// Whether `drain` shows a log that `read` can be held against: a drain whose clear took effect always
// does; otherwise a text of it that shows the "Log Messages" divider where `read` shows it, and any where
// `read` does not. Where none does (the drain read nothing, or only a header without its divider), nothing
// in the read is known to be new.
bool misc_drain_holds(const MiscDrain& drain, std::string_view read);

// The log lines of `read` that the card wrote since its boot channel was drained. After a clear that took
// effect, every one. On a channel that kept its log, the lines after the longest run of the read's first
// lines that one drained log shows one after the other. A log kept and appended begins with the whole
// drained log; a ring that drops its oldest lines, with the drained log's last lines; a log shown short or
// empty for a moment, with a piece of it or nothing; a log restarted at the reset, with none. A line that
// the drain caught half-written, and a last line that the read caught half-written, match the line they
// begin. A read without the divider, of a channel whose drained text showed one, shows its header only:
// nothing in it is new. Where neither showed the divider, the header's fields are no log lines
// (misc_log_lines), whatever values they show, and the read's first lines that match the drained text's
// first lines are taken as a header and old. Where a restarted log begins line for line as a drained log
// did (a card that booted the same way again), its lines read as old: the content cannot tell them from the
// kept log, and a stale ready line taken as new would report a failed install as done.
std::vector<std::string> misc_lines_written_since(const MiscDrain& drain, std::string_view read);

// Whether `read` holds `expected` in what the card wrote since the drain: anywhere in the read after a
// clear that took effect, else in one of the lines misc_lines_written_since gives.
bool shows_fresh_ready_line(const MiscDrain& drain, std::string_view read, std::string_view expected);

// Sets the card's post-install running BMC version from the first "BMC firmware was updated to: X.Y-Z"
// in `text`, unless the card already has one (any non-empty text, "N/A" included, stays).
void extract_and_set_bmc_version(device::VTDevice& device, std::string_view text);

}  // namespace kora_installer::utils::installation
