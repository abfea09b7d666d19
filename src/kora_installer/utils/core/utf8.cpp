#include "kora_installer/utils/core/utf8.hpp"

namespace kora_installer::utils::core {
namespace {

// Length of the well-formed sequence starting at bytes[pos]; when it is ill-formed, the negative length
// of its maximal subpart (at least 1), which is replaced by one U+FFFD.
int sequence_length(std::string_view bytes, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    if (lead < 0x80) return 1;
    int needed = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return -1;
    }
    for (int i = 1; i <= needed; ++i) {
        if (pos + static_cast<std::size_t>(i) >= bytes.size()) return -i;
        const auto byte = static_cast<unsigned char>(bytes[pos + static_cast<std::size_t>(i)]);
        const unsigned char lo = i == 1 ? low : 0x80;
        const unsigned char hi = i == 1 ? high : 0xBF;
        if (byte < lo || byte > hi) return -i;
    }
    return needed + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    return !first_invalid_utf8(bytes);
}

std::string decode_utf8_replace(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        const int len = sequence_length(bytes, pos);
        if (len > 0) {
            out.append(bytes.substr(pos, static_cast<std::size_t>(len)));
            pos += static_cast<std::size_t>(len);
        } else {
            out.append(REPLACEMENT_CHARACTER);
            pos += static_cast<std::size_t>(-len);
        }
    }
    return out;
}

std::string decode_utf8_ignore(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        const int len = sequence_length(bytes, pos);
        if (len > 0) out.append(bytes.substr(pos, static_cast<std::size_t>(len)));
        pos += static_cast<std::size_t>(len > 0 ? len : -len);
    }
    return out;
}

std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        const int len = sequence_length(bytes, pos);
        if (len < 0) return pos;
        pos += static_cast<std::size_t>(len);
    }
    return std::nullopt;
}

bool is_inside_utf8_character(std::string_view bytes, std::size_t offset) {
    if (offset == 0 || offset >= bytes.size()) return false;
    const auto is_continuation = [&](std::size_t pos) {
        return (static_cast<unsigned char>(bytes[pos]) & 0xC0) == 0x80;
    };
    if (!is_continuation(offset)) return false;
    // Every byte that is no continuation byte starts a character or an ill-formed run of its own, so only
    // the nearest such byte before the offset can start a character that spans it; a character is at most
    // four bytes long.
    const std::size_t nearest = offset > 3 ? offset - 3 : 0;
    for (std::size_t pos = offset; pos-- > nearest;) {
        if (is_continuation(pos)) continue;
        const int len = sequence_length(bytes, pos);
        return len > 0 && pos + static_cast<std::size_t>(len) > offset;
    }
    return false;
}

std::size_t incomplete_utf8_tail(std::string_view bytes) {
    // Only the last three bytes can hold the unfinished start of a sequence of at most four.
    const std::size_t first = bytes.size() > 3 ? bytes.size() - 3 : 0;
    for (std::size_t pos = first; pos < bytes.size(); ++pos) {
        const int len = sequence_length(bytes, pos);
        const auto lead = static_cast<unsigned char>(bytes[pos]);
        if (len < 0 && pos + static_cast<std::size_t>(-len) == bytes.size() && lead >= 0xC2 && lead <= 0xF4)
            return bytes.size() - pos;
    }
    return 0;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    for (char c : bytes) append_utf8(out, static_cast<unsigned char>(c));
    return out;
}

std::string utf16_to_utf8(std::string_view bytes, bool little_endian) {
    std::string out;
    auto unit_at = [&](std::size_t i) -> char16_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<char16_t>(little_endian ? (a | (b << 8)) : ((a << 8) | b));
    };
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const char16_t unit = unit_at(i);
        // A high surrogate cut off by the end of the data is one error together with the odd byte that
        // may follow it, as Python's decoder counts it.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 4 > bytes.size()) {
            out.append(REPLACEMENT_CHARACTER);
            return out;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const char16_t next = unit_at(i + 2);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (next - 0xDC00));
                i += 2;
                continue;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            out.append(REPLACEMENT_CHARACTER);
        } else {
            append_utf8(out, unit);
        }
    }
    if (i < bytes.size()) out.append(REPLACEMENT_CHARACTER);
    return out;
}

}  // namespace kora_installer::utils::core
