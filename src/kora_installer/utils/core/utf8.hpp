// UTF-8 validation and lossy decoding, with the same granularity of replacement characters as the
// Unicode "maximal subpart" rule (E2 82 gives one U+FFFD, F0 80 80 gives three).
#pragma once

#include <string>
#include <string_view>

namespace kora_installer::utils::core {

// True when the bytes are well-formed UTF-8: no overlong forms, no encoded surrogates, nothing above
// U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view bytes);

// Every ill-formed subsequence replaced by U+FFFD; valid text comes back unchanged.
std::string decode_utf8_replace(std::string_view bytes);

// Latin-1 bytes turned into UTF-8 (each byte is its own code point).
std::string latin1_to_utf8(std::string_view bytes);

// UTF-16 code units (little- or big-endian) turned into UTF-8; unpaired surrogates and an odd last
// byte become U+FFFD.
std::string utf16_to_utf8(std::string_view bytes, bool little_endian);

// Append the UTF-8 form of one code point.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace kora_installer::utils::core
