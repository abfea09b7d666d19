// Console tables of the reports, in two layouts: the boxed grid of every report and the unframed simple
// layout of the host package list. Cells are text and are shown exactly as given: nothing is read as a
// number, so a version such as "24.10" is neither reformatted nor aligned differently from other text.
// Every cell is left-aligned. Widths count code points and skip terminal colour sequences (ESC [ ... m),
// so coloured version cells line up with plain ones. A cell holding "\n" spreads its row over several
// lines, each padded to the column. The texts come back without a final line end.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kora_installer::utils::output {

// An absent cell prints MISSING_CELL_TEXT; an empty text prints an empty cell.
using Cell = std::optional<std::string>;
using TableRow = std::vector<Cell>;

inline constexpr std::string_view MISSING_CELL_TEXT = "N/A";

// A header keeps this many blanks of room after its text: a column is as wide as its widest cell or its
// header plus this, whichever is more.
inline constexpr std::size_t HEADER_ROOM = 2;

// Boxed grid:
//   ╒═══════╤═════╕
//   │ Name  │ V   │
//   ╞═══════╪═════╡
//   │ a     │ 1.0 │
//   ├───────┼─────┤
//   │ b     │ N/A │
//   ╘═══════╧═════╛
// Without headers there is no header row and no rule under it; with headers and no rows the header row
// and all the rules are still drawn. The table has as many columns as its longest row or header list;
// the missing cells of a shorter row or header list are empty. No columns at all gives an empty text.
std::string format_grid(const std::vector<TableRow>& rows,
                        const std::optional<std::vector<std::string>>& headers = std::nullopt);

// Simple layout: the header row, a rule of "-" as wide as each column, then the rows; columns are divided
// by two blanks and every cell is padded to its column, the last one included, so all lines are equally
// wide. Column widths and short rows follow the grid's rules.
std::string format_simple(const std::vector<TableRow>& rows, const std::vector<std::string>& headers);

// The width a text takes on the terminal: its code points, colour sequences left out.
std::size_t visible_width(std::string_view text);

}  // namespace kora_installer::utils::output
