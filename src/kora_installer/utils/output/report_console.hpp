// How the reports put lines and tables that carry texts read from cards, the host or an image bundle on
// standard output: the terminal shows such texts with their control characters spelled out, so a card's
// text cannot move the cursor or change colours, while the run log keeps every text as it was read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kora_installer/utils/core/constants.hpp"
#include "kora_installer/utils/output/text_table.hpp"

namespace kora_installer::utils::output {

// The rules that frame the report blocks.
inline const std::string EQUALS_RULE(core::CONST_SEPERATOR_LENGTH, '=');
inline const std::string DASH_RULE(core::CONST_SEPERATOR_LENGTH, '-');

// One line followed by "\n".
void print_report_line(std::string_view line);

// A boxed grid of plain cells followed by "\n". The terminal copy is laid out from the cells as shown, so
// its columns line up even around a spelled-out control character. An absent cell prints "N/A".
void print_report_grid(const std::vector<TableRow>& rows, const std::vector<std::string>& headers);

}  // namespace kora_installer::utils::output
