#include "kora_installer/utils/installation/ready_lines.hpp"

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

bool shows_fresh_ready_line(std::string_view baseline, std::string_view read, std::string_view expected) {
    if (!core::contains(read, expected)) return false;
    // A card whose log restarted (its uptime went back, at the install's reset) wrote every line anew.
    if (infrastructure::misc_uptime_went_back(infrastructure::misc_uptime(baseline),
                                              infrastructure::misc_uptime(read)))
        return true;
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
