// UTF-8 validation and lossy decoding, with the same granularity of replacement characters as the
// Unicode "maximal subpart" rule (E2 82 gives one U+FFFD, F0 80 80 gives three).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kora_installer::utils::core {

// U+FFFD, what a lossy reading puts in place of bytes it could not decode.
inline constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// True when the bytes are well-formed UTF-8: no overlong forms, no encoded surrogates, nothing above
// U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view bytes);

// Every ill-formed subsequence replaced by U+FFFD; valid text comes back unchanged.
std::string decode_utf8_replace(std::string_view bytes);

// Every ill-formed subsequence dropped: the lenient reading of logs and consoles, where a stray byte must
// neither stop the reading nor stand between two words that belong together.
std::string decode_utf8_ignore(std::string_view bytes);

// Offset of the first byte of the first ill-formed subsequence; nullopt for well-formed text.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);

// True when `offset` falls between two bytes of one well-formed multi-byte character, so that cutting the
// text there would leave part of the character on each side. Bytes that form no character can be cut
// anywhere, and the start and the end of the text are never inside one.
bool is_inside_utf8_character(std::string_view bytes, std::size_t offset);

// Number of bytes at the end (0 to 3) that begin a sequence which bytes still to come may complete. A
// reader of a stream keeps them for its next chunk, so a character cut by the chunk boundary is decoded
// whole; cutting anywhere else decodes as the whole text would.
std::size_t incomplete_utf8_tail(std::string_view bytes);

// Latin-1 bytes turned into UTF-8 (each byte is its own code point).
std::string latin1_to_utf8(std::string_view bytes);

// UTF-16 code units (little- or big-endian) turned into UTF-8; unpaired surrogates and an odd last
// byte become U+FFFD.
std::string utf16_to_utf8(std::string_view bytes, bool little_endian);

// Append the UTF-8 form of one code point.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace kora_installer::utils::core
