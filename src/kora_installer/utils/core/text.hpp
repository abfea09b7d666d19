// Text helpers with the exact behaviour that the installer's tool parsers rely on: whitespace is the
// full Unicode whitespace set (tool output is UTF-8), line splitting knows every line boundary, and
// integer parsing rejects trailing junk instead of stopping at it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kora_installer::utils::core {

// Whitespace at both ends removed; whitespace is ASCII blanks, \x1c-\x1f, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
std::string strip(std::string_view text);
std::string lstrip(std::string_view text);
std::string rstrip(std::string_view text);
// Remove any of the given ASCII characters from both ends.
std::string strip_chars(std::string_view text, std::string_view chars);

// Split at runs of whitespace; no empty words, leading and trailing whitespace ignored.
std::vector<std::string> split(std::string_view text);
// Split at every occurrence of a non-empty separator; empty pieces are kept. With max_splits >= 0 at
// most that many splits are made.
std::vector<std::string> split(std::string_view text, std::string_view separator, int max_splits = -1);
// Split into lines at \n, \r, \r\n, \v, \f, \x1c, \x1d, \x1e, U+0085, U+2028 and U+2029; the line ends
// are dropped and a final line end gives no extra empty line.
std::vector<std::string> splitlines(std::string_view text);

std::string join(const std::vector<std::string>& parts, std::string_view separator);
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);
std::string to_lower_ascii(std::string_view text);
std::string to_upper_ascii(std::string_view text);
bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);
bool contains(std::string_view text, std::string_view needle);
bool is_space_only(std::string_view text);
// The value of one hexadecimal digit, either case; absent for any other character.
std::optional<unsigned> hex_digit_value(char c);

// Integer parsing as int() does for text: surrounding whitespace (not \x1c-\x1f), one sign, "_" between
// digits, and for base 16, 8 and 2 an optional "0x", "0o" or "0b" after the sign; any other character, an
// empty text or an out-of-range value gives nullopt.
std::optional<std::int64_t> parse_int(std::string_view text, int base = 10);
// Same rules, for digit strings of any length: returns the canonical digits (no sign, no leading
// zeros) or nullopt. Negative values are rejected.
std::optional<std::string> parse_unsigned_digits(std::string_view text);
// Compare two canonical digit strings numerically.
int compare_digit_strings(std::string_view a, std::string_view b);

// A float as repr() prints it: shortest round-trip digits, "1.0" for whole numbers, exponent form below
// 1e-4 and from 1e16 on ("1e-05", "1e+16"), "inf", "-inf", "nan".
std::string python_float_repr(double value);
// A number of seconds as str() prints it: whole numbers given as integers print without a point.
std::string python_number_text(double value, bool is_integral);

// Sort texts by their UTF-8 bytes (which is code-point order), stable.
void sort_by_code_point(std::vector<std::string>& texts);

// Number of code points in a UTF-8 text (invalid bytes count one each).
std::size_t code_point_count(std::string_view text);

}  // namespace kora_installer::utils::core
