// How the reports put texts read from cards, the host or an image bundle on standard output: report lines
// are infrastructure::ConsoleLine values that splice such texts into the program's own words, and tables
// go through print_report_grid. Either way the terminal shows those texts with their control characters
// spelled out, so a card's text cannot move the cursor or change colours, and the run log keeps them as
// they were read.
#pragma once

#include <string>
#include <vector>

#include "kora_installer/utils/core/constants.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/output/text_table.hpp"

namespace kora_installer::utils::output {

using infrastructure::ConsoleLine;
using infrastructure::print;

// The rules that frame the report blocks.
inline const std::string EQUALS_RULE(core::CONST_SEPERATOR_LENGTH, '=');
inline const std::string DASH_RULE(core::CONST_SEPERATOR_LENGTH, '-');

// A boxed grid of plain cells followed by "\n"; an absent cell prints "N/A". A spelled-out control
// character widens its cell on the terminal only, so such a row stands out there rather than lining up.
void print_report_grid(const std::vector<TableRow>& rows, const std::vector<std::string>& headers);

}  // namespace kora_installer::utils::output
