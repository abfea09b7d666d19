// A user's text inside a one-line message: between single quotes, with the quote, the backslash and
// every unprintable character escaped, so that no typed value can break the line or drive the terminal.
#pragma once

#include <string>
#include <string_view>

namespace kora_installer::utils::core {

// "'" + text + "'" with "\\", "\'", "\t", "\n", "\r", "\xNN" (other control characters, C1 controls
// included, and the bytes of ill-formed UTF-8) and "\uNNNN" (line separators and the invisible format
// and direction marks) escapes; other non-ASCII text is kept.
std::string quoted_text(std::string_view text);

// The same escapes, but between double quotes when the text holds a single quote and no double quote,
// as the usual option parsers show a rejected value.
std::string repr_text(std::string_view text);
// The same escapes without quotes (no quote character is escaped): text from a peer made safe for one
// console line.
std::string escaped_text(std::string_view text);

}  // namespace kora_installer::utils::core
