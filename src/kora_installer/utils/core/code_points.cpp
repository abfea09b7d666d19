/*
 * Converts between UTF-8 bytes and a sequence of char32_t. Input is made well-formed first, and
 * the decoding loop relies on that: it takes the length from the lead byte alone and reads the
 * following bytes without a bounds check.
 */
#include "kora_installer/utils/core/code_points.hpp"

#include "kora_installer/utils/core/utf8.hpp"

namespace kora_installer::utils::core {
namespace {

std::size_t sequence_length(unsigned char lead) {
    return lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
}

}  // namespace

std::u32string to_code_points(std::string_view utf8) {
    const std::string text = decode_utf8_replace(utf8);
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = sequence_length(lead);
        // The mask keeps the payload bits of the lead byte: for 0xe2 the length is 3, 0x7f >> 3 is
        // 0x0f, and 0x02 remains.
        char32_t c = length == 1 ? lead : lead & (0x7f >> length);
        for (std::size_t k = 1; k < length; ++k)
            c = c << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        out.push_back(c);
        i += length;
    }
    return out;
}

std::string to_utf8(std::u32string_view code_points) {
    std::string out;
    for (const char32_t c : code_points) append_utf8(out, c);
    return out;
}

}  // namespace kora_installer::utils::core
