#include "kora_installer/utils/output/report_console.hpp"

#include "kora_installer/utils/core/visible_text.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"

namespace kora_installer::utils::output {
namespace {

Cell shown(const Cell& cell) {
    if (!cell) return std::nullopt;
    return core::show_control_characters(*cell);
}

}  // namespace

void print_report_line(std::string_view line) {
    infrastructure::print_device_text(line);
}

void print_report_grid(const std::vector<TableRow>& rows, const std::vector<std::string>& headers) {
    std::vector<TableRow> shown_rows;
    shown_rows.reserve(rows.size());
    for (const TableRow& row : rows) {
        TableRow& shown_row = shown_rows.emplace_back();
        for (const Cell& cell : row) shown_row.push_back(shown(cell));
    }
    std::vector<std::string> shown_headers;
    for (const std::string& header : headers) shown_headers.push_back(core::show_control_characters(header));
    infrastructure::write_stdout_split(format_grid(shown_rows, shown_headers) + "\n",
                                       format_grid(rows, headers) + "\n");
}

}  // namespace kora_installer::utils::output
