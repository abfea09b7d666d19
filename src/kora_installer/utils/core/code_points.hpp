// UTF-8 text as a sequence of code points, for layout code that counts and cuts by characters.
#pragma once

#include <string>
#include <string_view>

namespace kora_installer::utils::core {

// Ill-formed UTF-8 is decoded lossily first (each bad subsequence becomes U+FFFD).
std::u32string to_code_points(std::string_view utf8);
std::string to_utf8(std::u32string_view code_points);

}  // namespace kora_installer::utils::core
