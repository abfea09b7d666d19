// One clean log out of the successive dumps of a card's boot-channel "misc" file. A read does not empty
// the card's log buffer, so every dump repeats what earlier ones showed: the logger keeps only the lines
// not seen before, marks each change of the card's uptime with a banner, and starts afresh when the uptime
// goes back (the card rebooted). It reads no file itself; the install watch feeds it the dumps.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kora_installer::utils::infrastructure {

// Between a dump's header block and its log messages.
inline constexpr std::string_view MISC_LOG_DIVIDER =
    "---------------------------------------\n"
    "             Log Messages\n"
    "---------------------------------------";
// The card's uptime field, in seconds; the logger looks for it in the header only.
inline constexpr std::string_view MISC_UPTIME_PATTERN = R"(UP_TIME\s+(\d+)\(s\))";

struct MiscLogSections {
    std::string header;
    std::string log_section;
};

// Used by one thread at a time: the watch of one card.
class MiscLogger {
  public:
    // Split at the first divider, both parts stripped; without a divider the whole dump is header.
    static MiscLogSections split_header_and_logs(std::string_view misc_log);

    // The lines of this dump not reported since the last reset, in dump order (a line repeated within the
    // dump once, an empty line like any other), led by an uptime banner when the uptime changed and there
    // is at least one such line. Lines are split as core::splitlines splits them.
    std::vector<std::string> process_log(std::string_view misc_log);

    // The first header (when not empty), the divider's three lines and every entry of log_buffer, joined
    // by "\n" with none at the end.
    std::string get_cleaned_logs() const;

    std::unordered_set<std::string> seen_messages;
    // The previous dump's uptime as canonical decimal digits, of any length; absent when that dump had none,
    // so the next dump starts from an empty seen_messages.
    std::optional<std::string> last_uptime;
    // Filled by the caller with what process_log returns; the logger only reads it.
    std::vector<std::string> log_buffer;
    // The header of the first dump, set once.
    std::optional<std::string> header;
};

}  // namespace kora_installer::utils::infrastructure
