/*
 * Recognises FORCE_MODE lines with one regular expression and builds the text that switches the
 * setting on. scan_force_mode reduces a configuration to its deciding setting, and both editing
 * functions start from that result, so they agree on which case applies. The functions keep no
 * state between calls apart from the compiled pattern.
 */
#include "kora_installer/utils/infrastructure/tbus_force_mode.hpp"

#include <vector>

#include "kora_installer/utils/core/regex.hpp"

namespace kora_installer::utils::infrastructure {
namespace {

// Groups: indentation, comment marker with the blanks after it, keyword with its separator, digit.
const core::Regex& force_mode_line() {
    static const core::Regex pattern(R"(^(\s*)(#\s*)?(FORCE_MODE\s+)([01]))");
    return pattern;
}

struct LineSetting {
    bool is_commented = false;
    int mode = 0;
    std::string enabled;  // the line as an active "1" setting
};

// A line the service would act on, or a comment that holds nothing but a setting.
std::optional<LineSetting> read_setting(std::string_view line) {
    const auto match = force_mode_line().match(line);
    if (!match) return std::nullopt;
    const std::string_view rest = line.substr(match->end);
    LineSetting setting;
    setting.is_commented = match->group(2).has_value();
    // Text after the digit disqualifies only a comment; an active line may carry more. "\r" counts
    // as blank because lines are cut at "\n" alone and keep it in a CRLF file.
    if (setting.is_commented && rest.find_first_not_of(" \t\r\f\v") != std::string_view::npos)
        return std::nullopt;
    setting.mode = *match->group(4) == "1" ? 1 : 0;
    // Leaving out group 2 is what removes the comment marker: "  # FORCE_MODE  0" becomes "
    // FORCE_MODE  1".
    setting.enabled = *match->group(1) + *match->group(3) + "1" + std::string(rest);
    return setting;
}

// Lines without their "\n"; the last one is empty when the text ends with a line break.
std::vector<std::string_view> split_lines_keeping_last(std::string_view text) {
    // "a\n" gives "a" and "", so joining the pieces with "\n" restores the text exactly. The views
    // point into the caller's text and must not outlive it.
    std::vector<std::string_view> lines;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

ForceModeState scan_force_mode(std::string_view config) {
    ForceModeState active;
    ForceModeState commented;
    for (const auto line : split_lines_keeping_last(config)) {
        if (const auto setting = read_setting(line)) {
            (setting->is_commented ? commented : active) = {true, setting->is_commented, setting->mode};
        }
    }
    // An active line wins even when a commented one follows it: "FORCE_MODE 0" and then "#
    // FORCE_MODE 1" gives active 0.
    return active.found ? active : commented;
}

std::optional<std::string> force_mode_addition(std::string_view config) {
    if (scan_force_mode(config).found) return std::nullopt;
    std::string text;
    // Without this break, a last line lacking its "\n" would run into the setting.
    if (!config.empty() && config.back() != '\n') text.push_back('\n');
    text += FORCE_MODE_SETTING;
    text.push_back('\n');
    return text;
}

std::optional<std::string> with_force_mode_enabled(std::string_view config) {
    const ForceModeState state = scan_force_mode(config);
    if (!state.found) return std::string(config) + *force_mode_addition(config);
    if (!state.is_commented && state.mode == 1) return std::nullopt;
    std::string text;
    bool first = true;
    for (const auto line : split_lines_keeping_last(config)) {
        if (!first) text.push_back('\n');
        first = false;
        const auto setting = read_setting(line);
        // Both state and digit must agree with the deciding setting. With a commented 0 deciding,
        // an earlier commented 1 stays a comment.
        const bool same_state =
            setting && setting->is_commented == state.is_commented && setting->mode == state.mode;
        text += same_state ? std::string_view(setting->enabled) : line;
    }
    return text;
}

}  // namespace kora_installer::utils::infrastructure
