/*
 * Text helpers that work on UTF-8 as plain bytes and keep no state between calls. Trimming and
 * word splitting rest on one whitespace test, and line splitting on a separate line-break test,
 * because the two sets differ. The integer parsers trim, take off a sign, drop digit underscores
 * and only then check the digits, returning nullopt for bad input instead of throwing.
 * Floating-point output is built from the shortest round-trip digits. Results are new strings,
 * except that sorting works in place.
 */
#include "kora_installer/utils/core/text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace kora_installer::utils::core {
namespace {

// Length in bytes of the whitespace character at text[pos], or 0 when there is none.
std::size_t whitespace_length(std::string_view text, std::size_t pos) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte == ' ' || (byte >= 0x09 && byte <= 0x0d) || (byte >= 0x1c && byte <= 0x1f)) return 1;
    if (byte < 0x80) return 0;
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const std::size_t left = text.size() - pos;
    if (byte == 0xc2 && left >= 2 && (at(1) == 0x85 || at(1) == 0xa0)) return 2;
    // The tests below read two bytes past pos, so a sequence cut off by the end of the text must
    // leave here.
    if (left < 3) return 0;
    if (byte == 0xe1 && at(1) == 0x9a && at(2) == 0x80) return 3;  // U+1680
    // The first comparison also lets third bytes below 0x80 through; these cannot continue a UTF-8
    // character, and the return turns them into 0.
    if (byte == 0xe2 && at(1) == 0x80 && (at(2) <= 0x8a || at(2) == 0xa8 || at(2) == 0xa9 || at(2) == 0xaf))
        return at(2) >= 0x80 ? 3 : 0;                              // U+2000-200A, 2028, 2029, 202F
    if (byte == 0xe2 && at(1) == 0x81 && at(2) == 0x9f) return 3;  // U+205F
    if (byte == 0xe3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
    return 0;
}

// Length of the whitespace character that ends at text[end-1], or 0.
std::size_t whitespace_length_before(std::string_view text, std::size_t end) {
    // Tries each possible start and accepts only a character that ends exactly at end. For U+00A0,
    // bytes c2 a0, length 1 sees a lone a0 and fails, and length 2 matches.
    for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
        if (whitespace_length(text, end - len) == len) return len;
    }
    return 0;
}

// Length of the line boundary at text[pos], or 0.
std::size_t line_break_length(std::string_view text, std::size_t pos) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    // "\r\n" is one boundary of two bytes; taken separately it would add an empty line.
    if (byte == '\r') return (pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;
    if (byte == '\n' || byte == '\v' || byte == '\f' || byte == 0x1c || byte == 0x1d || byte == 0x1e)
        return 1;
    const std::size_t left = text.size() - pos;
    if (byte == 0xc2 && left >= 2 && static_cast<unsigned char>(text[pos + 1]) == 0x85) return 2;
    if (byte == 0xe2 && left >= 3 && static_cast<unsigned char>(text[pos + 1]) == 0x80) {
        const auto third = static_cast<unsigned char>(text[pos + 2]);
        if (third == 0xa8 || third == 0xa9) return 3;
    }
    return 0;
}

// Drops single underscores between digits: "1_000" gives "1000". Empty input, an underscore at
// either end or two in a row set ok to false, and the returned text is then not to be used.
std::string strip_digit_underscores(std::string_view digits, bool& ok) {
    std::string out;
    ok = !digits.empty() && digits.front() != '_' && digits.back() != '_';
    for (std::size_t i = 0; ok && i < digits.size(); ++i) {
        if (digits[i] == '_') {
            // Reading i + 1 stays in range because the last character is known not to be an
            // underscore.
            if (digits[i + 1] == '_') ok = false;
            continue;
        }
        out.push_back(digits[i]);
    }
    return out;
}

// int() blanks every whitespace character but the ASCII separators \x1c-\x1f before it trims, so to it
// they are never surrounding whitespace, and inside the number they are junk like any other.
bool has_ascii_separator(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= '\x1c' && c <= '\x1f'; });
}

// int(text, 16) takes "0x" after the sign, as int(text, 8) takes "0o" and int(text, 2) "0b", in either
// case and with one "_" allowed after it.
std::string_view without_base_prefix(std::string_view body, int base) {
    const char letter = base == 16 ? 'x' : base == 8 ? 'o' : base == 2 ? 'b' : '\0';
    // Setting bit 0x20 folds an upper-case prefix letter to lower case. For bases other than 16, 8
    // and 2 the letter is '\0' and the body comes back unchanged.
    if (letter == '\0' || body.size() < 2 || body[0] != '0' || (body[1] | 0x20) != letter) return body;
    body.remove_prefix(2);
    if (body.starts_with('_')) body.remove_prefix(1);
    return body;
}

}  // namespace

std::string lstrip(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t len = whitespace_length(text, pos);
        if (len == 0) break;
        pos += len;
    }
    return std::string(text.substr(pos));
}

std::string rstrip(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        const std::size_t len = whitespace_length_before(text, end);
        if (len == 0) break;
        end -= len;
    }
    return std::string(text.substr(0, end));
}

std::string strip(std::string_view text) {
    return rstrip(lstrip(text));
}

// chars is a set of single bytes, not a word to remove: "--a-b-" with "-" gives "a-b". Text made
// only of such bytes gives an empty string.
std::string strip_chars(std::string_view text, std::string_view chars) {
    const auto first = text.find_first_not_of(chars);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(chars);
    return std::string(text.substr(first, last - first + 1));
}

// Runs of whitespace separate words and never yield empty ones, so blank text gives an empty list.
std::vector<std::string> split(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    bool in_word = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t len = whitespace_length(text, pos);
        if (len > 0) {
            if (in_word) words.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // is collected.
            current.clear();
            in_word = false;
            pos += len;
        } else {
            current.push_back(text[pos++]);
            in_word = true;
        }
    }
    if (in_word) words.push_back(std::move(current));
    return words;
}

// A negative max_splits means no limit. The rest of the text is always added as the last part, so
// the result is never empty: "a,b,c" split on "," at most once gives "a" and "b,c".
std::vector<std::string> split(std::string_view text, std::string_view separator, int max_splits) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (max_splits < 0 || static_cast<int>(parts.size()) < max_splits) {
        const auto found = text.find(separator, start);
        // An empty separator would be found at start forever without moving on; the text is
        // returned whole instead.
        if (found == std::string_view::npos || separator.empty()) break;
        parts.emplace_back(text.substr(start, found - start));
        start = found + separator.size();
    }
    parts.emplace_back(text.substr(start));
    return parts;
}

std::vector<std::string> splitlines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t len = line_break_length(text, pos);
        if (len == 0) {
            ++pos;
            continue;
        }
        lines.emplace_back(text.substr(start, pos - start));
        pos += len;
        start = pos;
    }
    // Text after the last boundary is a line only when it is not empty: "a\n\nb\n" gives "a", "",
    // "b".
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out.append(separator);
        out.append(parts[i]);
    }
    return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    // An empty search text matches everywhere without advancing, which would loop forever.
    if (from.empty()) return std::string(text);
    std::string out;
    std::size_t start = 0;
    for (auto found = text.find(from); found != std::string_view::npos; found = text.find(from, start)) {
        out.append(text.substr(start, found - start));
        out.append(to);
        // The search resumes after the replaced piece, so inserted text is not searched again:
        // "aa" to "a" in "aaaa" gives "aa".
        start = found + from.size();
    }
    out.append(text.substr(start));
    return out;
}

// Bytes of non-ASCII characters fall outside A-Z and are kept, so UTF-8 text stays intact.
std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string to_upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.starts_with(prefix);
}
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.ends_with(suffix);
}
bool contains(std::string_view text, std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
}
bool is_space_only(std::string_view text) {
    return strip(text).empty();
}

std::optional<unsigned> hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return std::nullopt;
}

// Takes whitespace around the number, one sign, a prefix that fits the base and underscores:
// "-0x1_F" in base 16 becomes the digits "1F", then 31, then -31.
std::optional<std::int64_t> parse_int(std::string_view text, int base) {
    // This has to come before strip, which counts these separators as whitespace and would remove
    // them from the ends.
    if (has_ascii_separator(text)) return std::nullopt;
    const std::string trimmed = strip(text);
    std::string_view body = trimmed;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    bool ok = false;
    const std::string digits = strip_digit_underscores(without_base_prefix(body, base), ok);
    if (!ok || digits.empty()) return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    // from_chars stops at the first character that is no digit of the base, so the end is compared
    // to refuse "12a". As the target is unsigned, a second sign is refused too.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The negative range reaches one further: 9223372036854775808 is accepted only with a minus
    // sign.
    if (magnitude > limit + (negative ? 1 : 0)) return std::nullopt;
    // The magnitude of the minimum does not fit in int64_t, so that value is returned directly
    // instead of being negated.
    if (negative)
        return magnitude == limit + 1 ? std::numeric_limits<std::int64_t>::min()
                                      : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

// Keeps the number as text, so its length is not bound by an integer type. Leading zeros go, which
// gives each value a single spelling: "+007" gives "7" and "000" gives "0". A minus sign is
// refused.
std::optional<std::string> parse_unsigned_digits(std::string_view text) {
    if (has_ascii_separator(text)) return std::nullopt;
    const std::string trimmed = strip(text);
    std::string_view body = trimmed;
    if (!body.empty() && body.front() == '+') body.remove_prefix(1);
    bool ok = false;
    const std::string digits = strip_digit_underscores(body, ok);
    if (!ok || digits.empty()) return std::nullopt;
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const auto first = digits.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : digits.substr(first);
}

// Expects digits without leading zeros, as parse_unsigned_digits returns them; only then does the
// longer string hold the larger number, as with "10" and "9".
int compare_digit_strings(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int order = a.compare(b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

std::string python_float_repr(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Shortest round-trip digits in scientific form, then laid out the way repr() does.
    std::array<char, 64> buffer{};
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    std::string sci(buffer.data(), result.ptr);
    const auto e_pos = sci.find('e');
    std::string mantissa = sci.substr(0, e_pos);
    const int exponent = std::stoi(sci.substr(e_pos + 1));
    std::string sign;
    if (!mantissa.empty() && mantissa.front() == '-') {
        sign = "-";
        mantissa.erase(0, 1);
    }
    // Digits and exponent now describe the value: 123.45 arrives as "1.2345e+02" and becomes
    // "12345" with exponent 2.
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits.push_back(c);
    }
    // Exponents from -4 to 15 are written in plain form. Outside that range the exponent gets at
    // least two digits, as in "1e-05" and "1e+16".
    if (exponent < -4 || exponent >= 16) {
        std::string out = sign + digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        const int magnitude = exponent < 0 ? -exponent : exponent;
        out += exponent < 0 ? "e-" : "e+";
        if (magnitude < 10) out += "0";
        return out + std::to_string(magnitude);
    }
    // 0.00012 has digits "12" and exponent -4, so three zeros follow the point.
    if (exponent < 0) return sign + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    const auto int_len = static_cast<std::size_t>(exponent) + 1;
    // 1500 has digits "15" and four integer places, so two zeros are added, giving "1500.0";
    // 123.45 has more digits than its three integer places and is cut after the third.
    if (digits.size() <= int_len) return sign + digits + std::string(int_len - digits.size(), '0') + ".0";
    return sign + digits.substr(0, int_len) + "." + digits.substr(int_len);
}

// With is_integral set, 3.0 prints as "3", otherwise as "3.0". The value must then fit in long
// long, since the conversion is undefined outside it.
std::string python_number_text(double value, bool is_integral) {
    if (is_integral) {
        std::array<char, 32> buffer{};
        const auto result =
            std::to_chars(buffer.data(), buffer.data() + buffer.size(), static_cast<long long>(value));
        return std::string(buffer.data(), result.ptr);
    }
    return python_float_repr(value);
}

void sort_by_code_point(std::vector<std::string>& texts) {
    // std::string compares bytes as unsigned values, and for well-formed UTF-8 that order is the
    // code point order.
    std::stable_sort(texts.begin(), texts.end());
}

std::size_t code_point_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Continuation bytes have the form 10xxxxxx and are skipped, so the two bytes c3 a9 count
        // once.
        if ((byte & 0xc0) != 0x80) ++count;
    }
    return count;
}

}  // namespace kora_installer::utils::core
