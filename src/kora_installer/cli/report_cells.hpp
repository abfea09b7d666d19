// Small pieces that the Redfish console reports share: the component rows of the PLDM tables, the status
// marker of a target, the coloured cell of the post-staging table and the choice of a pending column.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kora_installer/utils/output/report_console.hpp"

namespace kora_installer::cli {

// (label, component key) of the PLDM target table and of the post-staging table, in row order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> PLDM_COMPONENT_ROWS{{
    {"SoC", "soc"},
    {"NIC_FW", "nic"},
    {"BMC", "bmc"},
    {"ERoT/CEC", "cec"},
}};

// "[V]" for "success", "[-]" for "skipped", "[X]" for anything else, an absent status included.
std::string _status_marker(const std::optional<std::string>& status);

// A version read back after staging: green when it matches the package's target, plain otherwise, and
// "N/A" when absent. Without a target, or for an empty value, nothing is compared.
utils::output::ReportCell _pldm_cell(const std::optional<std::string>& target,
                                     const std::optional<std::string>& value);

// True when any of a target's firmware entries ({"running": ..., "pending": ...}, or null when the target
// lacks the component) holds a non-empty pending version: its table then shows a pending column.
template <typename Json>
bool has_pending_versions(const std::vector<std::pair<std::string, Json>>& rows) {
    for (const auto& [label, entry] : rows) {
        if (!entry.is_object()) continue;
        const auto pending = entry.find("pending");
        if (pending != entry.end() && pending->is_string() &&
            !pending->template get_ref<const std::string&>().empty())
            return true;
    }
    return false;
}

}  // namespace kora_installer::cli
