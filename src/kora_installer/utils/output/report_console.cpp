#include "kora_installer/utils/output/report_console.hpp"

namespace kora_installer::utils::output {

void print_report_grid(const std::vector<TableRow>& rows, const std::vector<std::string>& headers) {
    infrastructure::print(ConsoleLine().foreign_lines(format_grid(rows, headers)));
}

}  // namespace kora_installer::utils::output
