// Readers of the register tool's output, apart from running it: every field is printed as one line of
// name, "|" and a value written as "0x" and hexadecimal digits, and versions and documents are spread
// over many such words, one piece of text in each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kora_installer::utils::device {

// The value text of the first line that names `field` anywhere and holds a "|": what stands between the
// first "|" and the next one (or the line's end), trimmed. nullopt when no line is such a row.
std::optional<std::string> register_row_value(const std::vector<std::string>& lines, std::string_view field);

// A row's value read as a hexadecimal number, with or without "0x"; nullopt for any other text.
std::optional<std::int64_t> parse_register_number(std::string_view text);

// The version that a MISOC answer carries: the "version[i]" words in index order up to the first zero
// word, the lowest byte of each, decoded as UTF-8 with bad sequences dropped and NULs trimmed from the
// ends. nullopt when the register says it has no version to give; an empty text when no word is there.
std::optional<std::string> decode_misoc_version(std::string_view output);

// The NIC firmware version that an MCQI answer carries: the "version_string[i]" words in index order (the
// last of a repeated index), each written as at least two hexadecimal digits, read back two digits to a
// byte. nullopt when there is no word, when the digits do not pair up or when nothing is left of the text.
std::optional<std::string> decode_mcqi_version(std::string_view output);

// The text of a MIDV document's words: one Latin-1 character per word (its lowest byte) up to the first
// word that is zero, returned as UTF-8.
std::string midv_text_from_words(const std::vector<std::int64_t>& words);

// Every "version[" row's value that reads as a number, in the order of the lines.
std::vector<std::int64_t> midv_part_words(const std::vector<std::string>& lines);

}  // namespace kora_installer::utils::device
