// Texts read from cards or the host, made safe to show on a terminal: a PSID or a tool's output must not
// move the cursor, clear the screen or change colours when it is printed.
#pragma once

#include <string>
#include <string_view>

namespace kora_installer::utils::core {

// Every control character shown as an escape: "\n", "\r" and "\t" by name, every other C0 character, DEL
// and the C1 characters U+0080..U+009F (UTF-8 encoded) as "\xHH". Everything else, backslashes and bytes
// that are not UTF-8 included, is kept as it is. With `keep_line_breaks` a "\n" stays a line break, for
// a tool's output of several lines.
std::string show_control_characters(std::string_view text, bool keep_line_breaks = false);

}  // namespace kora_installer::utils::core
