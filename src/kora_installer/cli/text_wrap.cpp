/*
 * Breaks a paragraph in stages: white space is collapsed, a regex cuts the result into chunks, and
 * each line takes as many chunks as fit. Chunks are held as UTF-32, so their size counts code
 * points, and go back to UTF-8 one finished line at a time. They wait in reverse order, which
 * makes the next chunk the last element and cheap to remove.
 */
#include "kora_installer/cli/text_wrap.hpp"

#include <algorithm>

#include "kora_installer/utils/core/code_points.hpp"
#include "kora_installer/utils/core/regex.hpp"

namespace kora_installer::cli {
namespace {

namespace core = utils::core;

// A chunk is a run of blanks, an em-dash made of hyphens between words, or a word up to its end or up to
// and including a hyphen that joins two letters ("vt-" of "vt-bundle"); lines break only between chunks.
const core::Regex& word_separator() {
    static const core::Regex pattern(
        R"((*UCP)( +|(?<=[\w!"'&.,?])-{2,}(?=\w)|[^ ]+?(?:-(?:(?<=[^\d\W]{2}-)|(?<=[^\d\W]-[^\d\W]-))(?=[^\d\W]-?[^\d\W])|(?= |\z)|(?<=[\w!"'&.,?])(?=-{2,}\w))))");
    return pattern;
}

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::vector<std::u32string> split_chunks(const std::string& text) {
    std::vector<std::u32string> chunks;
    std::size_t from = 0;
    const auto keep = [&](std::string_view piece) {
        if (!piece.empty()) chunks.push_back(core::to_code_points(piece));
    };
    // Each alternative of the pattern takes at least one character, so `from` advances and the
    // loop ends. The whole text is searched from an offset because the look-behinds need the
    // characters before it.
    while (auto match = word_separator().search(text, from)) {
        keep(std::string_view(text).substr(from, match->start - from));
        keep(match->text());
        from = match->end;
    }
    keep(std::string_view(text).substr(from));
    return chunks;
}

bool is_blank(const std::u32string& chunk) {
    return std::all_of(chunk.begin(), chunk.end(), [](char32_t c) { return c == U' '; });
}

// Cuts the front chunk, which fits on no line, so that its head fills the rest of the current line;
// after a hyphen when one lies inside that room.
void split_long_chunk(std::vector<std::u32string>& reversed, std::vector<std::u32string>& line,
                      std::size_t line_length, std::size_t width) {
    const std::size_t room = width - line_length;
    // The line is already full: the chunk stays whole and is cut at the start of the next line.
    if (room == 0) return;
    std::u32string& chunk = reversed.back();
    std::size_t end = room;
    if (chunk.size() > room) {
        // With room 6, "12-345678901" has its hyphen at index 2 and is cut to "12-". Hyphens that
        // merely lead the chunk do not count: with room 4, "--abcdefgh" becomes "--ab".
        const std::size_t hyphen = chunk.rfind(U'-', room - 1);
        if (hyphen != std::u32string::npos && hyphen > 0 &&
            std::any_of(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(hyphen),
                        [](char32_t c) { return c != U'-'; }))
            end = hyphen + 1;
    }
    line.push_back(chunk.substr(0, end));
    chunk.erase(0, end);
}

}  // namespace

std::string collapse_whitespace(std::string_view text) {
    std::string out;
    bool pending_blank = false;
    for (const char c : text) {
        if (is_ascii_space(c)) {
            // Leading white space finds `out` empty and leaves no blank; a trailing blank stays
            // pending and is never written.
            pending_blank = !out.empty();
            continue;
        }
        if (pending_blank) out.push_back(' ');
        pending_blank = false;
        out.push_back(c);
    }
    return out;
}

std::vector<std::string> wrap_text(std::string_view text, std::size_t width) {
    // A width of at least 1 lets an empty line take a character from any chunk, so the outer loop
    // always advances.
    width = std::max<std::size_t>(width, 1);
    std::vector<std::u32string> reversed = split_chunks(collapse_whitespace(text));
    std::reverse(reversed.begin(), reversed.end());
    std::vector<std::string> lines;
    while (!reversed.empty()) {
        if (!lines.empty() && is_blank(reversed.back())) reversed.pop_back();
        std::vector<std::u32string> line;
        std::size_t length = 0;
        // For "one two three" at width 10, the chunks up to the second blank make 8 and "three"
        // would make 13, so it waits; the blank at the end is dropped below.
        while (!reversed.empty() && length + reversed.back().size() <= width) {
            length += reversed.back().size();
            line.push_back(std::move(reversed.back()));
            reversed.pop_back();
        }
        if (!reversed.empty() && reversed.back().size() > width) {
            split_long_chunk(reversed, line, length, width);
            if (reversed.back().empty()) reversed.pop_back();
        }
        if (!line.empty() && is_blank(line.back())) line.pop_back();
        if (line.empty()) continue;
        std::u32string joined;
        for (const auto& chunk : line) joined += chunk;
        lines.push_back(core::to_utf8(joined));
    }
    return lines;
}

std::string fill_text(std::string_view text, std::size_t width, std::string_view indent) {
    std::string out;
    // An indent of 4 at width 80 leaves 76; an indent as wide as the line would make the unsigned
    // difference zero or wrap around, so 1 is used.
    for (const std::string& line : wrap_text(text, width > indent.size() ? width - indent.size() : 1)) {
        if (!out.empty()) out.push_back('\n');
        out += indent;
        out += line;
    }
    return out;
}

}  // namespace kora_installer::cli
