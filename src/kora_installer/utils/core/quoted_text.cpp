/*
 * Turns arbitrary bytes into text that can be shown on one line. quoted() takes one sequence at a
 * time from the front: a byte that starts no well-formed sequence is escaped by itself, while a
 * well-formed one is decoded to choose between an escape and its original bytes. The public
 * functions differ in the quote they pass.
 */
#include "kora_installer/utils/core/quoted_text.hpp"

#include <fmt/format.h>

#include "kora_installer/utils/core/utf8.hpp"

namespace kora_installer::utils::core {
namespace {

// Length of the well-formed UTF-8 sequence at the start of `rest`, 0 when there is none.
std::size_t sequence_length(std::string_view rest) {
    // front() needs a non-empty view, which the loop in quoted() guarantees.
    const auto lead = static_cast<unsigned char>(rest.front());
    // A stray continuation byte such as 0x82 gets length 1 here and is then refused by the
    // validity check.
    const std::size_t length = lead < 0xc0 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    if (lead < 0x80 || length > rest.size()) return lead < 0x80 ? 1 : 0;
    return is_valid_utf8(rest.substr(0, length)) ? length : 0;
}

// Expects a sequence that sequence_length() accepted; the bytes are not checked again here.
char32_t decode(std::string_view sequence) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
    switch (sequence.size()) {
        case 1:
            return byte(0);
        case 2:
            return (char32_t{byte(0)} & 0x1f) << 6 | (byte(1) & 0x3f);
        case 3:
            return (char32_t{byte(0)} & 0x0f) << 12 | (byte(1) & 0x3f) << 6 | (byte(2) & 0x3f);
        default:
            return (char32_t{byte(0)} & 0x07) << 18 | (byte(1) & 0x3f) << 12 | (byte(2) & 0x3f) << 6 |
                   (byte(3) & 0x3f);
    }
}

// Zero-width and directional marks, line and paragraph separators and the byte order mark: printed
// raw, they would go unnoticed or change how the text around them is laid out.
bool is_invisible_mark(char32_t c) {
    return (c >= 0x200b && c <= 0x200f) || c == 0x2028 || c == 0x2029 || (c >= 0x202a && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0xfeff;
}

void append_code_point(std::string& out, char32_t c, std::string_view sequence, char quote) {
    // The '\0' test keeps a NUL in the text from matching the "no quote" value; it goes on to
    // become \x00.
    if (quote != '\0' && c == static_cast<char32_t>(quote)) {
        out += '\\';
        out += quote;
        return;
    }
    switch (c) {
        case '\\':
            out += "\\\\";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        default:
            break;
    }
    // U+0085 comes out as \x85, just like an ill-formed byte 0x85, so the escaped form cannot
    // always be turned back into the original bytes.
    if (c < 0x20 || (c >= 0x7f && c < 0xa0)) {
        out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
    } else if (is_invisible_mark(c)) {
        out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    } else {
        out += sequence;
    }
}

// quote '\0': no quotes around the text.
std::string quoted(std::string_view text, char quote) {
    std::string out;
    if (quote != '\0') out += quote;
    while (!text.empty()) {
        const std::size_t length = sequence_length(text);
        if (length == 0) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text.front()));
            // Dropping a single byte lets the next character be recognised: 0xe2 followed by "A"
            // gives \xe2 and then A.
            text.remove_prefix(1);
            continue;
        }
        append_code_point(out, decode(text.substr(0, length)), text.substr(0, length), quote);
        text.remove_prefix(length);
    }
    if (quote != '\0') out += quote;
    return out;
}

}  // namespace

std::string quoted_text(std::string_view text) {
    return quoted(text, '\'');
}

std::string repr_text(std::string_view text) {
    // Double quotes are chosen when they spare an escape: it's becomes "it's". Text holding both
    // kinds stays in single quotes, with each single quote escaped.
    const bool prefers_double =
        text.find('\'') != std::string_view::npos && text.find('"') == std::string_view::npos;
    return quoted(text, prefers_double ? '"' : '\'');
}

std::string escaped_text(std::string_view text) {
    return quoted(text, '\0');
}

}  // namespace kora_installer::utils::core
