// The progress table of one install run: one entry per card, shared by the card's install thread, the
// install-tool runner, the boot-channel monitor and the supervisor, all under one lock. The lock guards
// only reads and writes of entries: nobody holds it across a read of a device, a command or a file write,
// so one card's slow boot channel never holds up another card's threads.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kora_installer/utils/device/vt_device_fwd.hpp"
#include "kora_installer/utils/installation/ready_lines.hpp"

namespace kora_installer::utils::installation {

// The install tool's outcome as the install thread judged it, before the pause that follows a ready line
// in the tool's output or a time-out.
struct ToolOutcome {
    bool ready_line_in_output = false;
    std::string failure_reason = {};  // empty while the tool's run counts as successful
};

struct ProgressEntry {
    bool install_done = false;  // the install thread is through with the tool, or the supervisor gave up
    bool monitor_done = false;  // the card's outcome is settled
    std::string reason = {};
    bool ready_found_in_install_log = false;
    bool ready_found_in_misc_log = false;  // on this the runner stops a tool still running
    // The card reported its ready line. The card object's own flag is set from this after every thread of
    // the run has ended, so no thread writes the card while another reads it.
    bool ready = false;
    // What the drain of the boot channel left (flash_tbus_misc): whether its clear took effect, and what
    // its reads gave, in which a ready line is a stale one where it did not.
    MiscDrain misc_drain = {};
    // Read by the report of an interrupted install alone, never by the monitor or the supervisor: the
    // fields above get the tool's outcome only after the pause, which leaves the monitor its chance to
    // confirm the card from its channel, while an interrupt in the pause ends the thread before that.
    ToolOutcome tool_outcome_for_report = {};

    // Both the install thread and the monitor are through with the card, or the supervisor gave it up.
    bool finished() const { return install_done && monitor_done; }
};

class InstallProgress {
  public:
    // One fresh entry per card; a card listed twice keeps one entry.
    explicit InstallProgress(const device::VTDeviceList& devices);

    // Runs `action` on the card's entry under the lock and returns what it returns. Throws
    // std::out_of_range for a card without an entry.
    template <typename Action>
    auto with_entry(const device::VTDevice& device, Action&& action) {
        std::lock_guard guard(mutex_);
        return action(entry_locked(device));
    }

    // A copy of the entry, taken under the lock.
    ProgressEntry snapshot(const device::VTDevice& device);

  private:
    ProgressEntry& entry_locked(const device::VTDevice& device);

    std::mutex mutex_;
    std::map<const device::VTDevice*, ProgressEntry> entries_;
};

}  // namespace kora_installer::utils::installation
