/*
 * Builds the usage line, the help page and the version text as strings from a parser spec, with
 * the widths taken from the spec's layout. Each visible option gets a short form for the usage
 * line and a full form for the help page, and both use the same value placeholder. The help page
 * reads the options twice, because the column of the help texts depends on the longest invocation.
 * Blocks are joined with spare empty lines, which a last pass over the page reduces.
 */
#include "kora_installer/cli/help_formatter.hpp"

#include <algorithm>
#include <vector>

#include "kora_installer/cli/text_wrap.hpp"
#include "kora_installer/utils/core/regex.hpp"
#include "kora_installer/utils/core/text.hpp"

namespace kora_installer::cli {
namespace {

namespace core = utils::core;

constexpr std::string_view USAGE_PREFIX = "usage: ";

// Widths are counted in code points, not bytes, so that a non-ASCII name or help text does not
// shift the columns.
std::size_t length(std::string_view text) {
    return core::code_point_count(text);
}

std::string spaces(std::size_t count) {
    return std::string(count, ' ');
}

bool takes_no_value(const OptionSpec& option) {
    return option.kind == OptionKind::kHelp || option.kind == OptionKind::kVersion ||
           option.kind == OptionKind::kFlag;
}

// An explicit metavar wins; otherwise an integer choice shows its values, so choices 0 and 1 give
// "{0,1}", and other kinds show the field name in capitals.
std::string metavar(const OptionSpec& option) {
    if (option.metavar) return *option.metavar;
    if (option.kind == OptionKind::kIntChoice) {
        std::vector<std::string> texts;
        for (const long long choice : option.choices) texts.push_back(std::to_string(choice));
        const std::string joined = core::join(texts, ",");
        return "{" + joined + "}";
    }
    return core::to_upper_ascii(option.dest);
}

std::string value_placeholder(const OptionSpec& option) {
    const std::string name = metavar(option);
    return option.kind == OptionKind::kList ? name + " [" + name + " ...]" : name;
}

// The pointers lead into `spec`, which must outlive the returned vector.
std::vector<const OptionSpec*> visible_options(const ParserSpec& spec) {
    std::vector<const OptionSpec*> options;
    for (const OptionGroup& group : spec.groups)
        for (const OptionSpec& option : group.options)
            if (!option.hidden) options.push_back(&option);
    return options;
}

// The usage line shows just the first name, so the order of names in the spec decides which one
// appears there.
std::string usage_part(const OptionSpec& option) {
    if (takes_no_value(option)) return "[" + option.names.front() + "]";
    return "[" + option.names.front() + " " + value_placeholder(option) + "]";
}

// The placeholder is repeated after each name, as in "-b IMAGE_BUNDLE, --image-bundle
// IMAGE_BUNDLE".
std::string invocation(const OptionSpec& option) {
    if (takes_no_value(option)) return core::join(option.names, ", ");
    std::vector<std::string> forms;
    for (const std::string& name : option.names) forms.push_back(name + " " + value_placeholder(option));
    return core::join(forms, ", ");
}

// Fills lines of at most `text_width` with the parts; every line but the first starts with `indent`.
std::vector<std::string> usage_lines(const std::vector<std::string>& parts, const std::string& indent,
                                     std::size_t first_line_used, std::size_t text_width) {
    std::vector<std::string> lines;
    std::vector<std::string> line;
    std::size_t used = first_line_used;
    for (const std::string& part : parts) {
        // The 1 is the blank before the part. A part is not split: one that is wider than the line
        // still goes onto an empty line, which then runs over the width.
        if (used + 1 + length(part) > text_width && !line.empty()) {
            lines.push_back(indent + core::join(line, " "));
            line.clear();
            // One less than the indent, because the first part of a line has no blank before it
            // although the sum above counts one. The indent must not be empty, or this unsigned
            // value wraps.
            used = indent.size() - 1;
        }
        line.push_back(part);
        used += length(part) + 1;
    }
    if (!line.empty()) lines.push_back(indent + core::join(line, " "));
    return lines;
}

std::string usage_text(const ParserSpec& spec) {
    std::vector<std::string> parts;
    for (const OptionSpec* option : visible_options(spec)) parts.push_back(usage_part(*option));
    std::vector<std::string> with_prog{spec.prog};
    with_prog.insert(with_prog.end(), parts.begin(), parts.end());
    const std::string one_line = core::join(with_prog, " ");
    const std::size_t text_width = spec.layout.width;
    if (USAGE_PREFIX.size() + length(one_line) <= text_width) return one_line;
    // A short program name keeps the options beside it; a long one gets a line of its own.
    if (4 * (USAGE_PREFIX.size() + length(spec.prog)) <= 3 * text_width) {
        // Later lines align with the first option: for "kora-installer" that is 7 + 14 + 1 = 22
        // blanks.
        const std::string indent = spaces(USAGE_PREFIX.size() + length(spec.prog) + 1);
        std::vector<std::string> lines = usage_lines(with_prog, indent, USAGE_PREFIX.size() - 1, text_width);
        // The caller prints "usage: " before this line, so the indent that was put before the
        // program name has to go.
        lines.front().erase(0, indent.size());
        return core::join(lines, "\n");
    }
    const std::string indent = spaces(USAGE_PREFIX.size());
    std::vector<std::string> lines = usage_lines(parts, indent, indent.size() - 1, text_width);
    lines.insert(lines.begin(), spec.prog);
    return core::join(lines, "\n");
}

// Help texts start in one column: two blanks after the longest invocation, but never further right
// than the layout allows.
struct HelpColumns {
    std::size_t indent;
    std::size_t help_position;
    std::size_t help_width;
};

HelpColumns help_columns(const ParserSpec& spec) {
    const HelpLayout& layout = spec.layout;
    const std::size_t indent = layout.indent_increment;
    std::size_t longest = 0;
    for (const OptionSpec* option : visible_options(spec))
        longest = std::max(longest, length(invocation(*option)) + indent);
    // Guards the unsigned subtraction on layouts of 20 columns or fewer.
    const std::size_t room = layout.width > 20 ? layout.width - 20 : 0;
    const std::size_t max_position = std::min(layout.max_help_position, std::max(room, 2 * indent));
    // With width 80, indent 2, a maximum position of 24 and a longest invocation of 30 including
    // its indent, the column is min(32, 24) = 24, which leaves 56 for the help text.
    const std::size_t position = std::min(longest + 2, max_position);
    // The help text keeps at least 11 columns, even if a narrow layout is then exceeded.
    const std::size_t help_width =
        std::max<std::size_t>(layout.width > position ? layout.width - position : 0, 11);
    return {indent, position, help_width};
}

std::string format_option(const OptionSpec& option, const HelpColumns& columns) {
    const std::string header = invocation(option);
    // The 2 is the gap before the help text. The subtraction is unsigned, so the help position
    // must be at least the indent plus 2.
    const std::size_t header_room = columns.help_position - columns.indent - 2;
    if (option.help.empty()) return spaces(columns.indent) + header + "\n";
    std::string out = spaces(columns.indent) + header;
    std::size_t first_indent = 0;
    if (length(header) <= header_room) {
        // A header of 14 in a room of 20 gets 6 blanks and then the gap, so the first help line
        // starts exactly in the help column and needs no indent.
        out += spaces(header_room - length(header)) + "  ";
    } else {
        out += "\n";
        first_indent = columns.help_position;
    }
    const std::vector<std::string> lines = wrap_text(option.help, columns.help_width);
    // A help text that wraps to nothing still has to end its line, unless the long header has
    // already done so.
    if (lines.empty()) return out.ends_with('\n') ? out : out + "\n";
    out += spaces(first_indent) + lines.front() + "\n";
    for (std::size_t i = 1; i < lines.size(); ++i) out += spaces(columns.help_position) + lines[i] + "\n";
    return out;
}

std::string format_paragraph(std::string_view text, std::size_t width, std::size_t indent) {
    return fill_text(text, std::max<std::size_t>(width > indent ? width - indent : 0, 11), spaces(indent)) +
           "\n\n";
}

std::string format_group(const OptionGroup& group, const ParserSpec& spec, const HelpColumns& columns) {
    std::string body;
    if (group.description)
        body += format_paragraph(*group.description, spec.layout.width, spec.layout.indent_increment);
    for (const OptionSpec& option : group.options)
        if (!option.hidden) body += format_option(option, columns);
    // A group without a description whose options are all hidden leaves no trace, not even its
    // title.
    if (body.empty()) return "";
    return "\n" + group.title + ":\n" + body + "\n";
}

// Paragraph breaks of more than one empty line become one, and the page ends with exactly one "\n".
std::string finish_page(const std::string& page) {
    // Matches three or more line ends in a row, as they arise where one group's closing empty line
    // meets the leading line end of the next.
    static const core::Regex long_break("\n\n\n+");
    std::string out;
    std::size_t from = 0;
    while (auto match = long_break.search(page, from)) {
        out += page.substr(from, match->start - from) + "\n\n";
        from = match->end;
    }
    out += page.substr(from);
    return core::strip_chars(out, "\n") + "\n";
}

}  // namespace

std::string format_usage(const ParserSpec& spec) {
    return std::string(USAGE_PREFIX) + usage_text(spec) + "\n";
}

std::string format_help(const ParserSpec& spec) {
    // Computed once over all groups, so that the help texts of different sections share one
    // column.
    const HelpColumns columns = help_columns(spec);
    std::string page = std::string(USAGE_PREFIX) + usage_text(spec) + "\n\n";
    if (spec.description) page += format_paragraph(*spec.description, spec.layout.width, 0);
    for (const OptionGroup& group : spec.groups) page += format_group(group, spec, columns);
    return finish_page(page);
}

std::string format_version(const ParserSpec& spec) {
    return finish_page(format_paragraph(spec.version_text, spec.layout.width, 0));
}

}  // namespace kora_installer::cli
