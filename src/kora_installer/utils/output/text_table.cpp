/*
 * Turns rows of text cells into finished table text in two stages. lay_out breaks the cells into
 * lines, brings every row to the same number of columns and measures the column widths; grid_text
 * or simple_text then draws rows and rules from that result. Frame and Rule hold what
 * distinguishes the layouts, so both use the same drawing functions. All measuring goes through
 * visible_width, and widths and padding must keep using the same measure for the columns to line
 * up.
 */
#include "kora_installer/utils/output/text_table.hpp"

#include <algorithm>
#include <cctype>

#include "kora_installer/utils/core/text.hpp"

namespace kora_installer::utils::output {
namespace {

// One cell broken into its lines; a laid-out row has exactly one entry per column.
using CellLines = std::vector<std::string>;
using LaidOutRow = std::vector<CellLines>;

// How one line of a table is framed: `left` + segment + `inner` + segment ... + `right`, each segment
// `padding` blanks, the column's content and `padding` blanks again.
struct Frame {
    std::string_view left;
    std::string_view inner;
    std::string_view right;
    std::size_t padding;
};

// A rule repeats `fill` across each column and its padding.
struct Rule {
    Frame frame;
    // Must take one terminal column, because a rule is built by repeating it once per column of
    // width.
    std::string_view fill;
};

constexpr Frame GRID_ROW{"│", "│", "│", 1};
constexpr Rule GRID_TOP{{"╒", "╤", "╕", 1}, "═"};
constexpr Rule GRID_HEADER_RULE{{"╞", "╪", "╡", 1}, "═"};
constexpr Rule GRID_BODY_RULE{{"├", "┼", "┤", 1}, "─"};
constexpr Rule GRID_BOTTOM{{"╘", "╧", "╛", 1}, "═"};
constexpr Frame SIMPLE_ROW{"", "  ", "", 0};
// Built on SIMPLE_ROW, so the two blanks between columns also interrupt the dashes and each run of
// dashes sits exactly over its column.
constexpr Rule SIMPLE_HEADER_RULE{SIMPLE_ROW, "-"};

// Header, body rows and `widths` all have the same number of columns; the drawing functions index
// `widths` by cell position and rely on that.
struct Table {
    std::optional<LaidOutRow> header;
    std::vector<LaidOutRow> body;
    std::vector<std::size_t> widths;
};

CellLines cell_lines(const Cell& cell) {
    return core::split(cell ? std::string_view(*cell) : MISSING_CELL_TEXT, "\n");
}

// `columns` must be at least the row's size, or the assignment would run past the end; lay_out
// ensures it by taking the maximum over all rows. Cells the row lacks keep the single empty line
// set here and so print blank, not as "N/A".
LaidOutRow lay_out_row(const TableRow& row, std::size_t columns) {
    LaidOutRow laid_out(columns, CellLines{""});
    for (std::size_t column = 0; column < row.size(); ++column) laid_out[column] = cell_lines(row[column]);
    return laid_out;
}

std::size_t widest_line(const CellLines& lines) {
    std::size_t widest = 0;
    for (const auto& line : lines) widest = std::max(widest, visible_width(line));
    return widest;
}

// Only the header gets the extra room: a header "PSID" asks for 4 + 2 = 6, so a cell of 5 leaves
// the column at 6 and a cell of 8 widens it to 8. A blank header cell still asks for 2.
std::vector<std::size_t> column_widths(const Table& table, std::size_t columns) {
    std::vector<std::size_t> widths(columns, 0);
    if (table.header) {
        for (std::size_t column = 0; column < columns; ++column)
            widths[column] = widest_line((*table.header)[column]) + HEADER_ROOM;
    }
    for (const auto& row : table.body) {
        for (std::size_t column = 0; column < columns; ++column)
            widths[column] = std::max(widths[column], widest_line(row[column]));
    }
    return widths;
}

Table lay_out(const std::vector<TableRow>& rows, const std::optional<std::vector<std::string>>& headers) {
    // Headers do not limit the columns: two headers and a row of three cells give three columns,
    // the last under a blank header.
    std::size_t columns = headers ? headers->size() : 0;
    for (const auto& row : rows) columns = std::max(columns, row.size());
    Table table;
    if (headers) table.header = lay_out_row(TableRow(headers->begin(), headers->end()), columns);
    for (const auto& row : rows) table.body.push_back(lay_out_row(row, columns));
    // Comes last because the widths are measured on the header and body rows laid out above.
    table.widths = column_widths(table, columns);
    return table;
}

// `count` is a number of copies, not of bytes; a box character takes three bytes in UTF-8, so the
// reservation multiplies by the size of `fill`.
std::string repeat(std::string_view fill, std::size_t count) {
    std::string text;
    text.reserve(fill.size() * count);
    for (std::size_t i = 0; i < count; ++i) text += fill;
    return text;
}

std::string framed(const Frame& frame, const std::vector<std::string>& segments) {
    return std::string(frame.left) + core::join(segments, frame.inner) + std::string(frame.right);
}

// The padding is added on both sides to match padded(): width 3 with padding 1 gives five fill
// characters, as long as blank, three columns of text and blank.
std::string rule_line(const Rule& rule, const std::vector<std::size_t>& widths) {
    std::vector<std::string> segments;
    for (const auto width : widths) segments.push_back(repeat(rule.fill, width + 2 * rule.frame.padding));
    return framed(rule.frame, segments);
}

// `width` must not be below the text's visible width, since the unsigned subtraction would wrap to
// a huge count. column_widths guarantees this by measuring the same lines.
std::string padded(std::string_view text, std::size_t width, std::size_t padding) {
    const std::string blanks(padding, ' ');
    return blanks + std::string(text) + std::string(width - visible_width(text), ' ') + blanks;
}

// A row as the terminal lines it takes: as many as its tallest cell, shorter cells blank below their text.
void append_row_lines(std::vector<std::string>& lines, const Frame& frame, const LaidOutRow& row,
                      const std::vector<std::size_t>& widths) {
    // Starts at 1 so that a row always takes at least one terminal line.
    std::size_t height = 1;
    for (const auto& cell : row) height = std::max(height, cell.size());
    for (std::size_t line = 0; line < height; ++line) {
        std::vector<std::string> segments;
        for (std::size_t column = 0; column < row.size(); ++column) {
            const auto& cell = row[column];
            const std::string_view text = line < cell.size() ? std::string_view(cell[line]) : "";
            segments.push_back(padded(text, widths[column], frame.padding));
        }
        lines.push_back(framed(frame, segments));
    }
}

std::string grid_text(const Table& table) {
    std::vector<std::string> lines{rule_line(GRID_TOP, table.widths)};
    if (table.header) {
        append_row_lines(lines, GRID_ROW, *table.header, table.widths);
        lines.push_back(rule_line(GRID_HEADER_RULE, table.widths));
    }
    for (std::size_t row = 0; row < table.body.size(); ++row) {
        // Rules go only between body rows; the first row follows the header rule or, without a
        // header, the top rule.
        if (row > 0) lines.push_back(rule_line(GRID_BODY_RULE, table.widths));
        append_row_lines(lines, GRID_ROW, table.body[row], table.widths);
    }
    lines.push_back(rule_line(GRID_BOTTOM, table.widths));
    return core::join(lines, "\n");
}

// Reads the header without testing it, which holds because format_simple, its only caller, always
// passes a header list, even if an empty one.
std::string simple_text(const Table& table) {
    std::vector<std::string> lines;
    append_row_lines(lines, SIMPLE_ROW, *table.header, table.widths);
    lines.push_back(rule_line(SIMPLE_HEADER_RULE, table.widths));
    for (const auto& row : table.body) append_row_lines(lines, SIMPLE_ROW, row, table.widths);
    return core::join(lines, "\n");
}

// Length of the colour sequence ESC [ digits-and-semicolons m that starts at `at`, or 0 when none does.
std::size_t colour_sequence_length(std::string_view text, std::size_t at) {
    // compare() shortens the range at the end of the text, so a lone final escape character simply
    // does not match.
    if (text.compare(at, 2, "\x1b[") != 0) return 0;
    std::size_t end = at + 2;
    // The cast matters for bytes of multi-byte characters, which may be negative as char and are
    // not valid arguments for isdigit.
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == ';'))
        ++end;
    // For "\x1b[31m" `end` stops at the "m" at offset 4 and the length is 5. A sequence that is
    // cut off or ends in another letter gives 0, so its bytes count as visible.
    return end < text.size() && text[end] == 'm' ? end + 1 - at : 0;
}

}  // namespace

// Copies the text without its colour sequences before counting: "\x1b[31mok\x1b[0m" is 11 bytes
// long, and its width is 2.
std::size_t visible_width(std::string_view text) {
    std::string visible;
    visible.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t skip = colour_sequence_length(text, at);
        if (skip > 0) {
            at += skip;
        } else {
            visible.push_back(text[at++]);
        }
    }
    return core::code_point_count(visible);
}

std::string format_grid(const std::vector<TableRow>& rows,
                        const std::optional<std::vector<std::string>>& headers) {
    const Table table = lay_out(rows, headers);
    // No widths means no columns, which also happens when there are rows but all of them are
    // empty.
    if (table.widths.empty()) return "";
    return grid_text(table);
}

std::string format_simple(const std::vector<TableRow>& rows, const std::vector<std::string>& headers) {
    const Table table = lay_out(rows, headers);
    if (table.widths.empty()) return "";
    return simple_text(table);
}

}  // namespace kora_installer::utils::output
