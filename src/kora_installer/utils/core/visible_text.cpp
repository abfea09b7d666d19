/*
 * Copies a text byte by byte, replacing control characters with printable escapes and passing
 * other bytes through, so UTF-8 characters survive unless they encode a C1 control.
 */
#include "kora_installer/utils/core/visible_text.hpp"

namespace kora_installer::utils::core {
namespace {

void append_hex_escape(std::string& out, unsigned char byte) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += "\\x";
    // The high nibble goes first and is written even when zero, so 0x07 becomes \x07.
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0f]);
}

}  // namespace

std::string show_control_characters(std::string_view text, bool keep_line_breaks) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n') {
            out += keep_line_breaks ? "\n" : "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            append_hex_escape(out, byte);
        } else if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // A C1 character such as U+009B (CSI) starts escape sequences on many terminals.
            append_hex_escape(out, static_cast<unsigned char>(text[++i]));
        } else {
            // Lead bytes of ordinary characters also end here: C2 A9 lies outside the C1 range, so
            // both of its bytes are copied in turn.
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace kora_installer::utils::core
