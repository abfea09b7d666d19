/*
 * Maps a status to a fixed marker and a version to a table cell, coloured only when both strings
 * are non-empty.
 */
#include "kora_installer/cli/report_cells.hpp"

#include "kora_installer/utils/core/utils.hpp"
#include "kora_installer/utils/output/display.hpp"

namespace kora_installer::cli {

std::string _status_marker(const std::optional<std::string>& status) {
    // An empty optional compares unequal to a string, so an absent status falls through to the
    // last return.
    if (status == "success") return "[V]";
    if (status == "skipped") return "[-]";
    return "[X]";
}

utils::output::ReportCell _pldm_cell(const std::optional<std::string>& target,
                                     const std::optional<std::string>& value) {
    if (target && value && !target->empty() && !value->empty())
        return utils::output::coloured_cell(target, value, {.runtime_mode = true});
    return utils::core::format_value(value);
}

}  // namespace kora_installer::cli
