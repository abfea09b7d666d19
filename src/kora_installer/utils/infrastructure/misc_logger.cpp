/*
 * Reduces successive dumps of one card's log to the lines not reported before. process_log splits
 * off the header, reads the uptime from it, decides whether the set of seen lines still applies,
 * and then filters the log lines through that set. The set and the last uptime carry over between
 * calls, so dumps must be fed in the order they were taken.
 */
#include "kora_installer/utils/infrastructure/misc_logger.hpp"

#include "kora_installer/utils/core/regex.hpp"
#include "kora_installer/utils/core/text.hpp"

namespace kora_installer::utils::infrastructure {
namespace {

const std::string DIVIDER_RULE(39, '-');
constexpr std::string_view DIVIDER_TITLE = "             Log Messages";
const std::string BANNER_RULE(22, '-');

std::optional<std::string> uptime_of(std::string_view header) {
    static const core::Regex pattern(MISC_UPTIME_PATTERN);
    const auto match = pattern.search(header);
    if (!match) return std::nullopt;
    return core::parse_unsigned_digits(*match->group(1));
}

std::string uptime_banner(const std::string& uptime) {
    return BANNER_RULE + "\nUP_TIME         " + uptime + "(s)\n" + BANNER_RULE;
}

// The card rebooted between two dumps: both show an uptime and the later one is lower.
bool uptime_went_back(const std::optional<std::string>& earlier, const std::optional<std::string>& later) {
    return earlier && later && core::compare_digit_strings(*later, *earlier) < 0;
}

}  // namespace

MiscLogSections MiscLogger::split_header_and_logs(std::string_view misc_log) {
    const auto divider = misc_log.find(MISC_LOG_DIVIDER);
    if (divider == std::string_view::npos) return {core::strip(misc_log), ""};
    return {core::strip(misc_log.substr(0, divider)),
            core::strip(misc_log.substr(divider + MISC_LOG_DIVIDER.size()))};
}

std::vector<std::string> MiscLogger::process_log(std::string_view misc_log) {
    const auto sections = split_header_and_logs(misc_log);
    if (!header) header = sections.header;
    const auto current_uptime = uptime_of(sections.header);
    // Must come before the loop, or lines that recur after a reboot would be dropped as already
    // seen. A dump without an uptime keeps the set itself but makes the next dump clear it.
    if (!last_uptime || uptime_went_back(last_uptime, current_uptime)) seen_messages.clear();

    std::vector<std::string> new_log_lines;
    for (auto& line : core::splitlines(sections.log_section)) {
        // insert copies the line into the set, so moving it out afterwards leaves the set intact.
        if (seen_messages.insert(line).second) new_log_lines.push_back(std::move(line));
    }
    // Needs last_uptime from the previous dump, so it runs before the assignment below. Uptimes
    // 100, 100, 160 give banners on the first and third dumps if those bring new lines.
    if (current_uptime && current_uptime != last_uptime && !new_log_lines.empty())
        new_log_lines.insert(new_log_lines.begin(), uptime_banner(*current_uptime));
    last_uptime = current_uptime;
    return new_log_lines;
}

std::string MiscLogger::get_cleaned_logs() const {
    std::vector<std::string> entries;
    if (header && !header->empty()) entries.push_back(*header);
    entries.insert(entries.end(), {DIVIDER_RULE, std::string(DIVIDER_TITLE), DIVIDER_RULE});
    entries.insert(entries.end(), log_buffer.begin(), log_buffer.end());
    return core::join(entries, "\n");
}

}  // namespace kora_installer::utils::infrastructure
