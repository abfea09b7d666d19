#include "kora_installer/utils/output/report_console.hpp"

#include <functional>

#include "kora_installer/utils/core/visible_text.hpp"
#include "kora_installer/utils/infrastructure/secret_registry.hpp"

namespace kora_installer::utils::output {
namespace {

using Layout = std::function<std::string(const std::vector<TableRow>&, const std::vector<std::string>&)>;

Cell framed(const ReportCell& cell, const Cell& text) {
    if (!text || !cell.colour) return text;
    return std::string(infrastructure::colour_sequence(*cell.colour)) + *text +
           std::string(infrastructure::colour_sequence(Colour::RESET));
}

// Each cell is scrubbed of the run's secrets before it is laid out, so the columns of both copies fit
// what is written; and before it is spelled out, so a secret holding a control character is found in the
// form it was registered in.
Cell scrubbed(const Cell& text) {
    return text ? Cell(infrastructure::scrub_registered_secrets(*text)) : std::nullopt;
}

Cell shown(const ReportCell& cell) {
    const Cell text = scrubbed(cell.text);
    return framed(cell, text ? Cell(core::show_control_characters(*text)) : std::nullopt);
}

// The table is laid out once for each copy: the terminal copy from the spelled-out cells, so its columns
// fit what the terminal shows.
void print_laid_out(const std::vector<ReportRow>& rows, const std::vector<std::string>& headers,
                    const Layout& layout) {
    std::vector<TableRow> terminal_rows;
    std::vector<TableRow> log_rows;
    for (const ReportRow& row : rows) {
        TableRow& terminal = terminal_rows.emplace_back();
        TableRow& log = log_rows.emplace_back();
        for (const ReportCell& cell : row) {
            terminal.push_back(shown(cell));
            log.push_back(framed(cell, scrubbed(cell.text)));
        }
    }
    print(ConsoleLine::laid_out(layout(terminal_rows, headers), layout(log_rows, headers)));
}

std::vector<ReportRow> report_rows(const std::vector<TableRow>& rows) {
    std::vector<ReportRow> out;
    for (const TableRow& row : rows) out.emplace_back(row.begin(), row.end());
    return out;
}

}  // namespace

Cell ReportCell::raw_text() const {
    return framed(*this, text);
}

void print_report_grid(const std::vector<ReportRow>& rows, const std::vector<std::string>& headers) {
    print_laid_out(rows, headers,
                   [](const std::vector<TableRow>& cells, const std::vector<std::string>& head) {
                       return format_grid(cells, head);
                   });
}

void print_report_grid(const std::vector<TableRow>& rows, const std::vector<std::string>& headers) {
    print_report_grid(report_rows(rows), headers);
}

void print_report_grid(const std::vector<TableRow>& rows) {
    print_laid_out(report_rows(rows), {},
                   [](const std::vector<TableRow>& cells, const std::vector<std::string>&) {
                       return format_grid(cells);
                   });
}

void print_report_table(const std::vector<ReportRow>& rows, const std::vector<std::string>& headers) {
    print_laid_out(rows, headers, format_simple);
}

}  // namespace kora_installer::utils::output
