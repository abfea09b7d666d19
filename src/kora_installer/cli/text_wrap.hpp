// Paragraph wrapping for the help page, the way the usual help layout breaks lines: at blanks, after the
// hyphen of a hyphenated word, and inside a word only when the word is longer than a whole line. Widths
// count characters (code points), not bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kora_installer::cli {

// Runs of ASCII white space become one blank and the ends are trimmed, then the text is cut into lines
// of at most `width` characters (width >= 1). An empty text gives no line.
std::vector<std::string> wrap_text(std::string_view text, std::size_t width);

// The wrapped lines, each after `indent`, joined by "\n" (no final line end).
std::string fill_text(std::string_view text, std::size_t width, std::string_view indent);

// The text with every run of ASCII white space made one blank and the ends trimmed.
std::string collapse_whitespace(std::string_view text);

}  // namespace kora_installer::cli
