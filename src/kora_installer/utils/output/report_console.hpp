// How the reports put texts read from cards, the host, a BMC or an image bundle on standard output:
// report lines are infrastructure::ConsoleLine values that splice such texts into the program's own words,
// and tables go through print_report_grid or print_report_table. Either way the terminal shows those texts
// with their control characters spelled out, so a card's text cannot move the cursor or change colours,
// and the run log keeps them as they were read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kora_installer/utils/core/constants.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/output/text_table.hpp"

namespace kora_installer::utils::output {

using infrastructure::Colour;
using infrastructure::ConsoleLine;
using infrastructure::print;

// The rules that frame the report blocks.
inline const std::string EQUALS_RULE(core::CONST_SEPERATOR_LENGTH, '=');
inline const std::string DASH_RULE(core::CONST_SEPERATOR_LENGTH, '-');

// One cell of a report table: its text as read (absent prints "N/A") and the colour the program gives it.
struct ReportCell {
    ReportCell(Cell text = std::nullopt, std::optional<Colour> colour = std::nullopt)
        : text(std::move(text)), colour(colour) {}
    ReportCell(std::string text) : text(std::move(text)) {}
    ReportCell(const char* text) : text(std::string(text)) {}
    ReportCell(std::nullopt_t) {}

    // The text framed by its colour, as the run log keeps it; absent stays absent.
    Cell raw_text() const;

    Cell text;
    std::optional<Colour> colour;
};
using ReportRow = std::vector<ReportCell>;

// A boxed grid followed by "\n". Each cell's control characters are spelled out on the terminal, its line
// breaks too, so a cell always takes one line there and the grid lines up; the run log keeps the grid of
// the texts as read.
void print_report_grid(const std::vector<ReportRow>& rows, const std::vector<std::string>& headers);
void print_report_grid(const std::vector<TableRow>& rows, const std::vector<std::string>& headers);
// The same without a header row.
void print_report_grid(const std::vector<TableRow>& rows);
// The same in the simple layout.
void print_report_table(const std::vector<ReportRow>& rows, const std::vector<std::string>& headers);

}  // namespace kora_installer::utils::output
