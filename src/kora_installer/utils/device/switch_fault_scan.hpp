// The 3-port-switch fault scan of a card's install logs, and the install exit status that carries its
// finding. A fault found is a lasting hardware property of the card: the flag is set, never cleared.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "kora_installer/utils/device/vt_device_fwd.hpp"

namespace kora_installer::utils::device {

// Finds the first line of a log that holds a fault text of HW_3P_SWITCH_FAULT_PATTERNS, fed in chunks cut
// anywhere. Bytes that are not UTF-8 are dropped; "\n", "\r" and "\r\n" end a line. Of several fault
// texts in one line the one listed first wins, so a line is decided only at its end. Memory stays bounded
// by the chunk size whatever the length of a line.
class SwitchFaultLineScanner {
  public:
    // The fault text of the first line with one, once that line has ended.
    std::optional<std::string_view> feed(std::string_view bytes);
    // The log has ended: decides its last line, which may lack a line end.
    std::optional<std::string_view> finish();

  private:
    std::optional<std::string_view> scan_text(std::string_view text);
    void scan_line_part(std::string_view part);
    std::optional<std::string_view> end_line();

    std::string unfinished_character_;
    std::string line_tail_;  // the end of the current line, long enough to hold a cut fault text
    std::optional<std::size_t> found_;
    std::optional<std::string_view> decided_;
};

// The fault text of the first line of the file at `path` that holds one; nullopt when none does or the
// file cannot be read (a log that vanished or is unreadable is simply not evidence).
std::optional<std::string> find_3p_switch_fault_in_file(const std::string& path);

// Scans the card's install-tool logs, then its boot-channel misc logs, in its log folder. At the first
// line with a fault text the card is flagged, a "3p_switch_detected" marker naming the text and the log is
// left in its folder, and the answer is true.
bool check_3p_switch_hw_fault_from_logs(VTDevice& device);

// Scans every card of the list, then shows the banner of the flagged ones.
void handle_3p_switch_case(const VTDeviceList& devices);

// The install's exit status with the 3-port-switch finding folded in: base 1 or 2 becomes base * 100 + 1
// when every card is flagged and base * 100 + 2 when some are; 0 and every other base stay as they are.
int compose_install_3ps_exit_code(int base_exit_code, const VTDeviceList& devices);
int compose_install_3ps_exit_code(int base_exit_code, std::size_t faulty_cards, std::size_t total_cards);

}  // namespace kora_installer::utils::device
