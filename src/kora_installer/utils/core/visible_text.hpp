// Texts that come from a card or the host, made safe for the terminal. A card's answer may hold escape
// sequences or carriage returns that would move the cursor, clear the screen or change colours when
// printed as they are; the terminal gets them spelled out instead, while the run log keeps the text as it
// was read.
#pragma once

#include <string>
#include <string_view>

namespace kora_installer::utils::core {

// Every control character but line feed and tab (C0, DEL and C1) as "\xNN" of its code point; bytes that
// are not UTF-8 become U+FFFD. All other text, non-ASCII included, is kept.
std::string show_control_characters(std::string_view text);

}  // namespace kora_installer::utils::core
