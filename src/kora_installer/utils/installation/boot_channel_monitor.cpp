#include "kora_installer/utils/installation/boot_channel_monitor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>

#include "kora_installer/utils/core/bounded_call.hpp"
#include "kora_installer/utils/core/interrupt.hpp"
#include "kora_installer/utils/core/os_error.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/core/utf8.hpp"
#include "kora_installer/utils/device/boot_channel.hpp"
#include "kora_installer/utils/device/tbus_name.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/installation/install_progress.hpp"
#include "kora_installer/utils/installation/install_timings.hpp"
#include "kora_installer/utils/installation/ready_lines.hpp"
#include "kora_installer/utils/vt_utils.hpp"

namespace kora_installer::utils::installation {
namespace {

// A misc buffer is a few kilobytes; a device that never ends its text must not fill the memory.
constexpr std::size_t kMiscReadLimit = 16 * 1024 * 1024;

std::string misc_path(const std::string& tbus_device) {
    return device::tbus_device_dir() + "/" + tbus_device + "/misc";
}

std::atomic<int> misc_open_flags{O_RDONLY | O_NONBLOCK | O_CLOEXEC};

// The file read directly, not through a shell: the monitor reads every channel four times a second. A
// node that has nothing to give yet (EAGAIN before the first byte) gave no text: that is no empty buffer.
core::CommandResult read_misc_file(const std::string& path) {
    const int fd = ::open(path.c_str(), misc_open_flags.load());
    if (fd < 0) return {"cat: " + core::os_error_text(errno, path) + "\n", 1};
    std::string raw;
    std::array<char, 65536> buffer;
    int error = 0;
    while (raw.size() < kMiscReadLimit) {
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count > 0) {
            raw.append(buffer.data(), static_cast<std::size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && (errno != EAGAIN || raw.empty())) error = errno;
        break;
    }
    ::close(fd);
    if (error != 0) return {"cat: " + core::os_error_text(error, path) + "\n", 1};
    return {core::decode_utf8_replace(raw), 0};
}

std::string cat_command(const std::string& tbus_device) {
    return "cat " + core::shell_quote(misc_path(tbus_device));
}

std::string channel_of(const device::VTDevice& card) {
    const auto& tbus = card.tbus_device();
    return tbus && device::is_tbus_device_name(*tbus) ? *tbus : std::string();
}

void absorb(infrastructure::MiscLogger& logger, const std::string& text) {
    try {
        auto lines = logger.process_log(text);
        logger.log_buffer.insert(logger.log_buffer.end(), lines.begin(), lines.end());
    } catch (const std::exception&) {
        // A dump the logger cannot take apart still counts for the ready test on its raw text.
    }
}

enum class Stop { none, settled, ready_in_install_log, install_failed };

}  // namespace

core::CommandResult read_tbus_misc(const std::string& tbus_device, const core::Deadline& watch_end) {
    const std::string path = misc_path(tbus_device);
    const double read_limit = install_timings().misc_read_limit;
    const double limit = watch_end.seconds_left(read_limit);
    const core::BoundedCall read = core::call_within(
        path, [path] { return read_misc_file(path); }, limit);
    if (read.result) return *read.result;
    if (core::interrupt_requested()) return {"cat: " + path + ": read interrupted\n", 1};
    if (limit < read_limit && !read.joined_earlier_call)
        return {"cat: " + path + ": no answer before the end of the watch\n", 124};
    return {"cat: " + path + ": " + core::no_answer_text(read, read_limit) + "\n", 124};
}

void set_misc_reads_blocking_for_tests(bool blocking) {
    misc_open_flags = O_RDONLY | O_CLOEXEC | (blocking ? 0 : O_NONBLOCK);
}

MiscDrain flash_tbus_misc(const device::VTDevice& vt_device) {
    const std::string tbus = channel_of(vt_device);
    if (tbus.empty()) return {};
    // Appending, not truncating: where the channel is a plain file (a simulated card), a truncating write
    // would leave the text missing for a moment, and the reads below would take the gap for the buffer.
    const std::string target = core::shell_quote(misc_path(tbus));
    const int clear_status = core::run_command("echo 'CLEAR_ON_READ 1' >> " + target).status;
    const core::CommandResult before = read_tbus_misc(tbus);
    const core::CommandResult after = read_tbus_misc(tbus);
    core::run_command("echo 'CLEAR_ON_READ 0' >> " + target);
    MiscDrain drain{.cleared = misc_clear_took_effect(clear_status, before, after)};
    for (const core::CommandResult* read : {&before, &after})
        if (read->status == 0) drain.texts.push_back(read->output);
    return drain;
}

namespace {

// The read that closes a watch, or what kept it from being taken; a card without a boot channel gives none.
struct FinalRead {
    core::CommandResult read{"", 1};
    std::string error;
};

FinalRead take_final_read(const std::string& tbus) {
    try {
        return {tbus.empty() ? core::CommandResult{"no valid boot channel", 1} : read_tbus_misc(tbus), ""};
    } catch (const std::exception& error) {
        return {{"", 1}, error.what()};
    }
}

// The card's misc log file: what the logger gathered, the final read and the watch's verdict.
void write_misc_log(const device::VTDevice& device, infrastructure::MiscLogger& logger,
                    const std::string& file_output_name, const std::string& status_message,
                    const FinalRead& final_read) {
    const std::string tbus = channel_of(device);
    std::string error = final_read.error;
    if (error.empty()) {
        try {
            const core::CommandResult& read = final_read.read;
            absorb(logger, read.output);
            std::string content = logger.get_cleaned_logs() + "\n\n[" + status_message + "]";
            if (read.status != 0)
                content += "\n[WARNING: Final misc read failed with rc=" + std::to_string(read.status) +
                           "]: " + read.output;
            write_to_file(file_output_name, cat_command(tbus), content, &device);
            return;
        } catch (const std::exception& failure) {
            error = failure.what();
        }
    }
    write_to_file(file_output_name, cat_command(tbus),
                  "[" + status_message + "]\n[ERROR: Could not write full misc log: " + error + "]", &device);
}

// Whether `read` shows the card ready against what the drain read. Where the drain read nothing that
// this read can be held against, the first read that shows the card's log stands in for it.
bool read_shows_ready(MiscDrain& drain, const core::CommandResult& read, const std::string& expected_status) {
    if (read.status != 0) return false;
    if (!misc_drain_holds(drain, read.output) && !misc_log_lines(read.output).empty())
        drain = {.cleared = false, .texts = {read.output}};
    return shows_fresh_ready_line(drain, read.output, expected_status);
}

// The card's entry once its ready line is seen, with the BMC version its log names.
void record_ready(device::VTDevice& vt_device, InstallProgress* progress,
                  infrastructure::MiscLogger& logger) {
    if (progress == nullptr) return;
    const std::string cleaned = logger.get_cleaned_logs();
    progress->with_entry(vt_device, [&](ProgressEntry& entry) {
        entry.monitor_done = true;
        entry.reason = "Success";
        entry.ready = true;
        if (!entry.install_done) entry.ready_found_in_misc_log = true;
        extract_and_set_bmc_version(vt_device, cleaned);
        return 0;
    });
}

}  // namespace

void _dump_misc_log(const device::VTDevice& device, infrastructure::MiscLogger& logger,
                    const std::string& file_output_name, const std::string& status_message) {
    write_misc_log(device, logger, file_output_name, status_message, take_final_read(channel_of(device)));
}

bool verify_device(device::VTDevice& vt_device, InstallProgress* progress, double timeout, bool deferred,
                   bool runtime, std::optional<int> activate, MiscDrain drain) {
    infrastructure::MiscLogger logger;
    const std::string file_output_name = card_log_name(vt_device.vt_pci_address(), "_cat_tbus_misc_cmd");
    const std::string expected_status = _get_expected_status(vt_device, deferred, runtime, activate);
    const double poll_interval = install_timings().monitor_poll;
    const long long max_iterations = timeout > 0 ? static_cast<long long>(timeout / poll_interval) : 0;
    const std::string tbus = channel_of(vt_device);
    // A channel that takes long to answer must not stretch the watch: the clock ends it as well.
    const core::Deadline watch_end(timeout);

    for (long long poll = 0; poll < max_iterations && !watch_end.passed(); ++poll) {
        if (core::interrupt_requested()) {
            _dump_misc_log(vt_device, logger, file_output_name, "EARLY TERMINATION: Interrupted by the user");
            return false;
        }
        if (progress != nullptr) {
            std::string reason;
            const Stop stop = progress->with_entry(vt_device, [&](ProgressEntry& entry) {
                if (entry.monitor_done) return Stop::settled;
                if (entry.ready_found_in_install_log && entry.install_done) {
                    entry.monitor_done = true;
                    entry.reason = "Success (verified via install log)";
                    entry.ready = true;
                    return Stop::ready_in_install_log;
                }
                if (core::contains(entry.reason, "VTB installation failed")) {
                    entry.monitor_done = true;
                    reason = entry.reason;
                    return Stop::install_failed;
                }
                return Stop::none;
            });
            switch (stop) {
                case Stop::settled:
                    _dump_misc_log(vt_device, logger, file_output_name,
                                   "EARLY TERMINATION: Global timeout or external stop signal");
                    return false;
                case Stop::ready_in_install_log:
                    _dump_misc_log(vt_device, logger, file_output_name,
                                   "EARLY TERMINATION: Ready status confirmed in install log");
                    return true;
                case Stop::install_failed:
                    _dump_misc_log(vt_device, logger, file_output_name,
                                   "EARLY TERMINATION: Install failed - " + reason);
                    return false;
                case Stop::none:
                    break;
            }
        }
        const core::CommandResult read =
            tbus.empty() ? core::CommandResult{"no valid boot channel", 1} : read_tbus_misc(tbus, watch_end);
        absorb(logger, read.output);
        if (read_shows_ready(drain, read, expected_status)) {
            _dump_misc_log(vt_device, logger, file_output_name, "SUCCESS: Expected status found");
            record_ready(vt_device, progress, logger);
            return true;
        }
        try {
            core::sleep_unless_interrupted(watch_end.seconds_left(poll_interval));
        } catch (const core::Interrupted&) {
            // Seen at the top of the next poll.
        }
    }
    // The final read is a last look as well: a card that wrote its ready line after the last poll, as the
    // watch ran out, is ready and not late.
    const FinalRead last_look = take_final_read(tbus);
    if (!core::interrupt_requested() && read_shows_ready(drain, last_look.read, expected_status)) {
        write_misc_log(vt_device, logger, file_output_name, "SUCCESS: Expected status found", last_look);
        record_ready(vt_device, progress, logger);
        return true;
    }
    write_misc_log(vt_device, logger, file_output_name,
                   "TIMEOUT: Device verification timed out after " + seconds_text(timeout) +
                       "s - expected status '" + expected_status + "' not found",
                   last_look);
    if (progress != nullptr) {
        const std::string cleaned = logger.get_cleaned_logs();
        progress->with_entry(vt_device, [&](ProgressEntry& entry) {
            entry.monitor_done = true;
            entry.reason = "Device verification timed out - DPU did not become ready";
            extract_and_set_bmc_version(vt_device, cleaned);
            return 0;
        });
    }
    return false;
}

}  // namespace kora_installer::utils::installation
