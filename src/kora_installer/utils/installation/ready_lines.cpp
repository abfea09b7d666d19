#include "kora_installer/utils/installation/ready_lines.hpp"

#include <algorithm>
#include <map>

#include "kora_installer/utils/core/regex.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/infrastructure/misc_logger.hpp"

namespace kora_installer::utils::installation {
namespace {

std::map<std::string, int> line_counts(std::string_view text) {
    std::map<std::string, int> counts;
    for (auto& line : core::splitlines(text)) ++counts[std::move(line)];
    return counts;
}

}  // namespace

std::string _get_expected_status(const device::VTDevice& vt_device, bool deferred, bool runtime,
                                 std::optional<int> activate) {
    if (runtime || deferred)
        return activate == 1 ? "Live Patch NIC Firmware reset done" : "Runtime upgrade finished";
    return vt_device.mode() == "DPU" ? "DPU is ready" : "In Enhanced NIC mode";
}

bool misc_log_restarted(std::string_view baseline, std::string_view read, std::string_view expected) {
    using infrastructure::MiscLogger;
    if (!infrastructure::misc_uptime_went_back(infrastructure::misc_uptime(baseline),
                                               infrastructure::misc_uptime(read)))
        return false;
    auto before = core::splitlines(MiscLogger::split_header_and_logs(baseline).log_section);
    const auto last_ready = std::find_if(before.rbegin(), before.rend(), [&](const std::string& line) {
        return core::contains(line, expected);
    });
    before.erase(last_ready.base(), before.end());
    const auto now = core::splitlines(MiscLogger::split_header_and_logs(read).log_section);
    return now.size() < before.size() || !std::equal(before.begin(), before.end(), now.begin());
}

bool shows_fresh_ready_line(std::string_view baseline, std::string_view read, std::string_view expected) {
    if (!core::contains(read, expected)) return false;
    if (misc_log_restarted(baseline, read, expected)) return true;
    const auto before = line_counts(baseline);
    for (const auto& [line, count] : line_counts(read)) {
        if (!core::contains(line, expected)) continue;
        const auto old = before.find(line);
        if (old == before.end() || count > old->second) return true;
    }
    return false;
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
