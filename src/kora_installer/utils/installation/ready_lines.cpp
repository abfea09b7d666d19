#include "kora_installer/utils/installation/ready_lines.hpp"

#include <algorithm>
#include <map>
#include <span>

#include "kora_installer/utils/core/regex.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/infrastructure/misc_logger.hpp"

namespace kora_installer::utils::installation {
namespace {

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
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (core::is_space_only(lines[i]) || (!has_divider && uptime_field.search(lines[i]))) continue;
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
    if (runtime || deferred)
        return activate == 1 ? "Live Patch NIC Firmware reset done" : "Runtime upgrade finished";
    return vt_device.mode() == "DPU" ? "DPU is ready" : "In Enhanced NIC mode";
}

std::vector<std::string> misc_log_lines(std::string_view read) {
    return misc_log_of(read).lines;
}

bool misc_drain_holds(const std::vector<std::string>& drained, std::string_view read) {
    const auto shows_divider = [](std::string_view text) {
        return text.find(infrastructure::MISC_LOG_DIVIDER) != std::string_view::npos;
    };
    if (!shows_divider(read)) return !drained.empty();
    return std::any_of(drained.begin(), drained.end(), shows_divider);
}

std::vector<std::string> misc_lines_written_since(const std::vector<std::string>& drained,
                                                  std::string_view read) {
    if (!misc_drain_holds(drained, read)) return {};
    MiscLog log = misc_log_of(read);
    std::size_t old = 0;
    for (const auto& text : drained) {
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

bool shows_fresh_ready_line(const std::vector<std::string>& drained, std::string_view read,
                            std::string_view expected) {
    if (!core::contains(read, expected)) return false;  // most reads: no need to take the log apart
    const auto lines = misc_lines_written_since(drained, read);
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
