/*
 * Searches a card's install logs for known fault texts and turns a hit into a flag on the card, a
 * marker and a changed exit status. Each log is read in chunks that pass through one scanner,
 * which rejoins characters and fault texts cut between chunks and settles a line only when it
 * ends. Scanning stops at the first hit, for the file and for the card. The exit status is
 * computed from the card flags, so the cards have to be scanned before it is composed.
 */
#include "kora_installer/utils/device/switch_fault_scan.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "kora_installer/utils/core/constants.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/core/utf8.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/infrastructure/logging_utils.hpp"
#include "kora_installer/utils/output/hw_fault_warning.hpp"
#include "kora_installer/utils/vt_utils.hpp"

namespace kora_installer::utils::device {
namespace {

using core::HW_3P_SWITCH_FAULT_PATTERNS;

// Runs at compile time, so a longer text added to the pattern list widens the kept tail by itself.
// The list must not be empty, or the subtraction below wraps around.
constexpr std::size_t longest_fault_text() {
    std::size_t longest = 0;
    for (const auto pattern : HW_3P_SWITCH_FAULT_PATTERNS) longest = std::max(longest, pattern.size());
    return longest;
}

// A fault text cut by a chunk boundary lies, all but its last byte, in this much of the line before it.
constexpr std::size_t kLineTailLength = longest_fault_text() - 1;
constexpr std::size_t kReadChunk = 64 * 1024;

// The local time now in ISO 8601 form, microseconds shown only when there are any.
std::string local_iso_time() {
    struct timeval now {};
    ::gettimeofday(&now, nullptr);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    // With a four-digit year the date and time take 19 characters and the fraction 7 more. The
    // fraction is zero-padded: 5 microseconds print as ".000005".
    char text[48];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    if (now.tv_usec != 0)
        std::snprintf(text + length, sizeof text - length, ".%06ld", static_cast<long>(now.tv_usec));
    return text;
}

void create_hw_fault_marker(const VTDevice& device, std::string_view detected_pattern,
                            const std::string& source_file) {
    const std::string content =
        "Kora Installer has detected the following message: \"" + std::string(detected_pattern) +
        "\"\nwhich points to a 3-Port Switch not responding.\n\nDetected at: " + local_iso_time() +
        "\nFound in: " + source_file + "\n";
    write_to_file("3p_switch_detected", "3p-switch-post-install-log-scan", content, &device);
}

// The names of the folder's entries that fit "<prefix>*<suffix>", in the order the listing gives them.
std::vector<std::string> matching_entries(const std::string& folder, std::string_view pattern) {
    // The pattern must hold a "*"; the first one is the wildcard, and a later one would be matched
    // literally as part of the suffix.
    const std::size_t star = pattern.find('*');
    const std::string_view prefix = pattern.substr(0, star);
    const std::string_view suffix = pattern.substr(star + 1);
    std::vector<std::string> names;
    std::error_code error;
    // The error code keeps a missing folder from throwing: the loop then does not run and the list
    // is empty. An error midway ends the listing with the names found so far.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        // The length test keeps prefix and suffix from sharing characters: "ab*ba" must not fit
        // "aba".
        if (name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) &&
            name.ends_with(suffix))
            names.push_back(name);
    }
    return names;
}

}  // namespace

std::optional<std::string_view> SwitchFaultLineScanner::feed(std::string_view bytes) {
    if (decided_) return decided_;
    // Bytes held back from the previous chunk go in front, then a character still incomplete at
    // the end is held back in turn. Decoding without this would drop both halves of a character
    // cut by the chunk boundary.
    std::string chunk = unfinished_character_ + std::string(bytes);
    const std::size_t keep = core::incomplete_utf8_tail(chunk);
    unfinished_character_ = chunk.substr(chunk.size() - keep);
    chunk.resize(chunk.size() - keep);
    return scan_text(core::decode_utf8_ignore(chunk));
}

std::optional<std::string_view> SwitchFaultLineScanner::finish() {
    if (decided_) return decided_;
    // An unfinished character at the very end is ill-formed and dropped.
    unfinished_character_.clear();
    return end_line();
}

// Splits the text at line ends and leaves an unended last part in line_tail_ and found_ for the
// next chunk. In "\r\n" the "\n" ends an empty line, which changes nothing. Text after a deciding
// line is not scanned.
std::optional<std::string_view> SwitchFaultLineScanner::scan_text(std::string_view text) {
    while (!text.empty()) {
        const std::size_t line_end = text.find_first_of("\r\n");
        scan_line_part(text.substr(0, line_end));
        if (line_end == std::string_view::npos) break;
        if (const auto fault = end_line()) return fault;
        text.remove_prefix(line_end + 1);
    }
    return std::nullopt;
}

void SwitchFaultLineScanner::scan_line_part(std::string_view part) {
    const std::string window = line_tail_ + std::string(part);
    // Once a text is found, only those listed before it can still replace it: with found_ at 2,
    // the rest of the line is searched for entries 0 and 1 alone.
    const std::size_t candidates = found_.value_or(HW_3P_SWITCH_FAULT_PATTERNS.size());
    for (std::size_t index = 0; index < candidates; ++index) {
        if (window.find(HW_3P_SWITCH_FAULT_PATTERNS[index]) != std::string::npos) {
            found_ = index;
            break;
        }
    }
    // Taken from the window and not from the part, so that a fault text spread over several short
    // chunks still builds up.
    line_tail_ = window.substr(window.size() - std::min(window.size(), kLineTailLength));
}

std::optional<std::string_view> SwitchFaultLineScanner::end_line() {
    // Without this, a text begun at the end of one line and continued on the next would count as a
    // match.
    line_tail_.clear();
    // The view points into the pattern table, not into the log's buffer, so it stays valid after
    // the chunk is gone.
    if (found_) decided_ = HW_3P_SWITCH_FAULT_PATTERNS[*found_];
    found_.reset();
    return decided_;
}

std::optional<std::string> find_3p_switch_fault_in_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    SwitchFaultLineScanner scanner;
    std::optional<std::string_view> fault;
    std::string buffer(kReadChunk, '\0');
    for (;;) {
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) break;  // the rest of an unreadable file is skipped
        // A count of zero is the end of the file, where finish() settles a last line that has no
        // line end.
        fault = count == 0 ? scanner.finish()
                           : scanner.feed(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
        if (fault || count == 0) break;
    }
    ::close(fd);
    if (!fault) return std::nullopt;
    return std::string(*fault);
}

bool check_3p_switch_hw_fault_from_logs(VTDevice& device) {
    // File names carry the address with "_" for ":", so "0000:03:00.0" is looked up as
    // "0000_03_00.0". The folder name is derived from the unchanged address.
    const std::string pci_safe = core::replace_all(device.vt_pci_address(), ":", "_");
    const std::string folder =
        infrastructure::get_log_dir() + "/" + card_log_folder_name(device.vt_pci_address());
    for (const auto log_pattern : core::HW_3P_SWITCH_LOG_PATTERNS) {
        for (const auto& name : matching_entries(folder, core::replace_all(log_pattern, "{pci}", pci_safe))) {
            const std::string path = folder + "/" + name;
            if (const auto fault = find_3p_switch_fault_in_file(path)) {
                device.set_hw_3p_switch_faulty(true);
                create_hw_fault_marker(device, *fault, path);
                return true;
            }
        }
    }
    return false;
}

void handle_3p_switch_case(const VTDeviceList& devices) {
    // The answers can be dropped because each finding stays on its card as a flag. The handles are
    // dereferenced unchecked, so the list must hold no null.
    for (const auto& device : devices) check_3p_switch_hw_fault_from_logs(*device);
    output::display_hw_fault_warning(devices);
}

// Counts the flags as they stand and scans nothing itself.
int compose_install_3ps_exit_code(int base_exit_code, const VTDeviceList& devices) {
    const auto faulty = std::count_if(devices.begin(), devices.end(),
                                      [](const auto& device) { return device->hw_3p_switch_faulty(); });
    return compose_install_3ps_exit_code(base_exit_code, static_cast<std::size_t>(faulty), devices.size());
}

int compose_install_3ps_exit_code(int base_exit_code, std::size_t faulty_cards, std::size_t total_cards) {
    if (base_exit_code == 0) return 0;
    if ((base_exit_code != 1 && base_exit_code != 2) || total_cards == 0) return base_exit_code;
    if (faulty_cards == 0) return base_exit_code;
    // With base 1, one flagged card of two gives 102; with base 2, two of two give 201.
    return base_exit_code * 100 + (faulty_cards == total_cards ? 1 : 2);
}

}  // namespace kora_installer::utils::device
