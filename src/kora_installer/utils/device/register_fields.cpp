/*
 * Decodes the text tables printed by the register tool, without running anything itself. Rows have
 * the form "field | value", and the decoders differ in how a register packs its text: MISOC and
 * MIDV words carry one character in their low byte, while MCQI words carry several. Version words
 * are put in numeric index order first, whereas MIDV words keep the order of the rows. For MIDV,
 * midv_part_words is called for each part and midv_text_from_words once on the joined words.
 */
#include "kora_installer/utils/device/register_fields.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "kora_installer/utils/core/regex.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/core/utf8.hpp"

namespace kora_installer::utils::device {
namespace {

using core::Regex;

// A word index as the tool prints it, compared as a number of any length.
struct NumericIndex {
    std::string digits;  // no leading zeros; "" for zero

    explicit NumericIndex(std::string_view text) {
        const auto first = text.find_first_not_of('0');
        digits = first == std::string_view::npos ? "" : std::string(text.substr(first));
    }
    bool operator<(const NumericIndex& other) const {
        // Without leading zeros, more digits means a larger number, so "9" sorts before "10",
        // which a plain text comparison would reverse.
        if (digits.size() != other.digits.size()) return digits.size() < other.digits.size();
        return digits < other.digits;
    }
};

// The hexadecimal digits after "0x", lower case and without leading zeros ("" for zero). The words are
// not converted to integers, so a word of any width is read exactly.
std::string significant_hex_digits(std::string_view word) {
    // Dropping two characters relies on the "0x" that the callers' patterns demand. Lower case is
    // what hex_digit expects.
    const std::string digits = core::to_lower_ascii(word.substr(2));
    const auto first = digits.find_first_not_of('0');
    return first == std::string::npos ? "" : digits.substr(first);
}

// Valid only for 0-9 and a-f; an upper-case digit would give a wrong number.
unsigned hex_digit(char digit) {
    return digit <= '9' ? static_cast<unsigned>(digit - '0') : static_cast<unsigned>(digit - 'a' + 10);
}

// Needs at least one digit, so zero words must be handled before the call. "32" gives 2 + 16 * 3 =
// 50, the character "2".
char low_byte(const std::string& significant) {
    unsigned value = hex_digit(significant.back());
    if (significant.size() > 1) value += 16 * hex_digit(significant[significant.size() - 2]);
    return static_cast<char>(value);
}

std::string decoded_without_nul_ends(std::string_view bytes) {
    // The length 1 is needed: built from the literal alone, the view would end at the NUL and be
    // empty.
    return core::strip_chars(core::decode_utf8_ignore(bytes), std::string_view("\0", 1));
}

}  // namespace

// The field is matched anywhere in the line and the first such row with a "|" wins, so a field
// name that is part of another can pick up the other's row. Index 1 exists because the line has a
// "|".
std::optional<std::string> register_row_value(const std::vector<std::string>& lines, std::string_view field) {
    for (const auto& line : lines) {
        if (!core::contains(line, field) || !core::contains(line, "|")) continue;
        return core::strip(core::split(line, "|")[1]);
    }
    return std::nullopt;
}

std::optional<std::int64_t> parse_register_number(std::string_view text) {
    return core::parse_int(text, 16);
}

std::optional<std::string> decode_misoc_version(std::string_view output) {
    static const Regex not_available(R"(query_not_available\s+.*\s+0x00000001)");
    static const Regex version_word(R"(version\[(\d+)\]\s+\|\s+(0x[0-9a-fA-F]+))");
    if (not_available.search(output)) return std::nullopt;

    std::vector<std::pair<NumericIndex, std::string>> words;
    for (const auto& match : version_word.find_all(output))
        words.emplace_back(NumericIndex(*match.group(1)), *match.group(2));
    // Rows are ordered by index, not by where they were printed; equal indexes keep their printed
    // order and both contribute.
    std::stable_sort(words.begin(), words.end(),
                     [](const auto& left, const auto& right) { return left.first < right.first; });

    std::string bytes;
    for (const auto& [index, word] : words) {
        const std::string significant = significant_hex_digits(word);
        // A zero word ends the text, so words 0x32, 0x38, 0x0 give "28". With no words at all the
        // result is an empty text, not nullopt.
        if (significant.empty()) break;
        bytes += low_byte(significant);
    }
    return decoded_without_nul_ends(bytes);
}

std::optional<std::string> decode_mcqi_version(std::string_view output) {
    static const Regex version_word(R"(version_string\[(\d+)\]\s+\|\s+(0x[0-9a-fA-F]+))");
    std::map<NumericIndex, std::string> words;
    // A repeated index replaces the earlier word, unlike in the MISOC decoder.
    for (const auto& match : version_word.find_all(output))
        words.insert_or_assign(NumericIndex(*match.group(1)), *match.group(2));
    if (words.empty()) return std::nullopt;

    std::string digits;
    for (const auto& [index, word] : words) {
        std::string significant = significant_hex_digits(word);
        // Pads to one full byte, so a zero word becomes "00" and does not end the text. The word
        // 0x32382e33 contributes "32382e33", which reads "28.3".
        if (significant.size() < 2) significant.insert(0, 2 - significant.size(), '0');
        digits += significant;
    }
    // A word such as 0x123 leaves an odd digit count, which cannot be cut into bytes. The even
    // length also keeps at + 1 in range below.
    if (digits.size() % 2 != 0) return std::nullopt;

    std::string bytes;
    for (std::size_t at = 0; at < digits.size(); at += 2)
        bytes += static_cast<char>(hex_digit(digits[at]) * 16 + hex_digit(digits[at + 1]));
    std::string text = decoded_without_nul_ends(bytes);
    if (text.empty()) return std::nullopt;
    return text;
}

// The first zero word ends the text, even when later parts added more words. The words 0x7b, 0x7d,
// 0x0 give "{}". Bytes above 0x7f are taken as Latin-1 and converted, so the parser receives valid
// UTF-8.
std::string midv_text_from_words(const std::vector<std::int64_t>& words) {
    std::string latin1;
    for (const std::int64_t word : words) {
        if (word == 0) break;
        latin1 += static_cast<char>(static_cast<unsigned char>(word & 0xFF));
    }
    return core::latin1_to_utf8(latin1);
}

std::vector<std::int64_t> midv_part_words(const std::vector<std::string>& lines) {
    std::vector<std::int64_t> words;
    for (const auto& line : lines) {
        if (!core::contains(line, "version[") || !core::contains(line, "|")) continue;
        // Rows whose value is not a number are passed over, but zeros are kept, because
        // midv_text_from_words needs them to find the end.
        if (const auto word = parse_register_number(core::strip(core::split(line, "|")[1])))
            words.push_back(*word);
    }
    return words;
}

}  // namespace kora_installer::utils::device
