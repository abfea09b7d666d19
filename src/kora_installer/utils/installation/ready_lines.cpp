#include "kora_installer/utils/installation/ready_lines.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <span>

#include "kora_installer/utils/core/regex.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/infrastructure/misc_logger.hpp"

namespace kora_installer::utils::installation {
namespace {

constexpr std::string_view kActivatedReady = "Live Patch NIC Firmware reset done";
constexpr std::string_view kRuntimeReady = "Runtime upgrade finished";
constexpr std::string_view kDpuReady = "DPU is ready";
constexpr std::string_view kNicReady = "In Enhanced NIC mode";
constexpr std::array kReadyLines{kActivatedReady, kRuntimeReady, kDpuReady, kNicReady};

// A word of capitals, digits and underscores, blanks and a value. A line that holds a ready line is the
// card's message whatever it looks like: "DPU is ready" has the shape of a field, and on a channel that
// shows no divider it may well be the first line under the header.
bool is_header_field(std::string_view line) {
    static const core::Regex field(R"(^[A-Z][A-Z0-9_]+[ \t]+\S)");
    return field.search(line) &&
           std::none_of(kReadyLines.begin(), kReadyLines.end(),
                        [&](std::string_view ready) { return core::contains(line, ready); });
}

struct MiscLog {
    bool has_divider = false;
    std::vector<std::string> lines;
    bool ends_inside_a_line = false;  // the read caught the card writing its last line
};

MiscLog misc_log_of(std::string_view read) {
    static const core::Regex uptime_field(infrastructure::MISC_UPTIME_PATTERN);
    const auto divider = read.find(infrastructure::MISC_LOG_DIVIDER);
    const bool has_divider = divider != std::string_view::npos;
    const std::string_view section =
        has_divider ? read.substr(divider + infrastructure::MISC_LOG_DIVIDER.size()) : read;
    auto lines = core::splitlines(section);
    MiscLog log;
    log.has_divider = has_divider;
    // Without the divider the header is the fields on top; a field that changes with the card's state
    // (its boot state, its uptime) or one that comes or goes at a reset is no line the card wrote.
    bool in_header = !has_divider;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (core::is_space_only(lines[i]) || (!has_divider && uptime_field.search(lines[i]))) continue;
        if (in_header && is_header_field(lines[i])) continue;
        in_header = false;
        // splitlines drops line ends only: a last line that ends the text had none.
        log.ends_inside_a_line = i + 1 == lines.size() && section.ends_with(lines[i]);
        log.lines.push_back(std::move(lines[i]));
    }
    return log;
}

// For each position of `s`, how many elements from there on equal those at its start, in linear time: a
// read may hold megabytes of one repeated line, and comparing each start afresh would keep the monitor
// past its clock.
std::vector<std::size_t> prefix_match_lengths(const std::vector<int>& s) {
    std::vector<std::size_t> z(s.size(), 0);
    for (std::size_t i = 1, left = 0, right = 0; i < s.size(); ++i) {
        if (i < right) z[i] = std::min(right - i, z[i - left]);
        while (i + z[i] < s.size() && s[z[i]] == s[i + z[i]]) ++z[i];
        if (i + z[i] > right) {
            left = i;
            right = i + z[i];
        }
    }
    return z;
}

// How many of the read's first lines `drained` shows one after the other somewhere.
std::size_t longest_drained_run(const MiscLog& drained, const MiscLog& read) {
    std::span<const std::string> now(read.lines);
    const auto& old = drained.lines;
    // Without the divider the header stays on top of every read, above the lines that a ring drops: the
    // lines the read begins with as the drained text did are old, and the run is looked for after them.
    std::size_t header = 0;
    if (!read.has_divider) {
        header = static_cast<std::size_t>(
            std::mismatch(now.begin(), now.end(), old.begin(), old.end()).first - now.begin());
        now = now.subspan(header);
    }
    std::map<std::string_view, int> ids;
    std::vector<int> sequence;  // the read's lines, a separator, the drained lines
    for (const auto& line : now)
        sequence.push_back(ids.emplace(line, static_cast<int>(ids.size())).first->second);
    sequence.push_back(-1);
    for (const auto& line : old)
        sequence.push_back(ids.emplace(line, static_cast<int>(ids.size())).first->second);
    const auto z = prefix_match_lengths(sequence);

    std::size_t longest = 0;
    for (std::size_t i = 0; i < old.size(); ++i) {
        std::size_t run = z[now.size() + 1 + i];
        // A run that stops at a half-written line goes on through the whole line it begins.
        if (run < now.size() && i + run + 1 == old.size() && drained.ends_inside_a_line &&
            now[run].starts_with(old.back()))
            ++run;
        if (run + 1 == now.size() && i + run < old.size() && read.ends_inside_a_line &&
            old[i + run].starts_with(now.back()))
            ++run;
        longest = std::max(longest, run);
    }
    return header + longest;
}

}  // namespace

std::string _get_expected_status(const device::VTDevice& vt_device, bool deferred, bool runtime,
                                 std::optional<int> activate) {
    if (runtime || deferred) return std::string(activate == 1 ? kActivatedReady : kRuntimeReady);
    return std::string(vt_device.mode() == "DPU" ? kDpuReady : kNicReady);
}

bool misc_clear_took_effect(int clear_status, const core::CommandResult& before,
                            const core::CommandResult& after) {
    if (clear_status != 0 || before.status != 0 || after.status != 0) return false;
    const MiscLog shown = misc_log_of(before.output);
    const MiscLog left = misc_log_of(after.output);
    if (shown.has_divider != left.has_divider) return false;
    const std::set<std::string_view> old(shown.lines.begin(), shown.lines.end());
    // A line either read caught half-written is the line it begins.
    const auto shown_before = [&](std::size_t i) {
        const std::string& line = left.lines[i];
        if (old.contains(line) || (shown.ends_inside_a_line && line.starts_with(shown.lines.back())))
            return true;
        return left.ends_inside_a_line && i + 1 == left.lines.size() &&
               std::any_of(shown.lines.begin(), shown.lines.end(),
                           [&](const std::string& earlier) { return earlier.starts_with(line); });
    };
    for (std::size_t i = 0; i < left.lines.size(); ++i)
        if (shown_before(i)) return false;
    return true;
}

std::vector<std::string> misc_log_lines(std::string_view read) {
    return misc_log_of(read).lines;
}

bool misc_drain_holds(const MiscDrain& drain, std::string_view read) {
    if (drain.cleared) return true;
    const auto shows_divider = [](std::string_view text) {
        return text.find(infrastructure::MISC_LOG_DIVIDER) != std::string_view::npos;
    };
    if (!shows_divider(read)) return !drain.texts.empty();
    return std::any_of(drain.texts.begin(), drain.texts.end(), shows_divider);
}

std::vector<std::string> misc_lines_written_since(const MiscDrain& drain, std::string_view read) {
    if (drain.cleared) return misc_log_lines(read);
    if (!misc_drain_holds(drain, read)) return {};
    MiscLog log = misc_log_of(read);
    std::size_t old = 0;
    for (const auto& text : drain.texts) {
        const MiscLog drained_log = misc_log_of(text);
        // The log comes after the divider: a read without it, of a channel that showed it, shows the header
        // only, and a drained text without it shows no log that a read with it could be held against.
        if (drained_log.has_divider && !log.has_divider) return {};
        if (!drained_log.has_divider && log.has_divider) continue;
        old = std::max(old, longest_drained_run(drained_log, log));
    }
    log.lines.erase(log.lines.begin(), log.lines.begin() + static_cast<std::ptrdiff_t>(old));
    return std::move(log.lines);
}

bool shows_fresh_ready_line(const MiscDrain& drain, std::string_view read, std::string_view expected) {
    if (!core::contains(read, expected)) return false;  // most reads: no need to take the log apart
    if (drain.cleared) return true;
    const auto lines = misc_lines_written_since(drain, read);
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return core::contains(line, expected); });
}

void extract_and_set_bmc_version(device::VTDevice& device, std::string_view text) {
    static const core::Regex pattern(R"(BMC firmware was updated to: ([0-9]+\.[0-9]+-[0-9]+))");
    const auto match = pattern.search(text);
    if (!match) return;
    const auto current = device.get_legacy_value("post_install_bmc_running_version");
    if (current && !current->empty()) return;
    device.set_legacy_value("post_install_bmc_running_version", core::strip(*match->group(1)));
}

}  // namespace kora_installer::utils::installation
