#include "kora_installer/utils/core/visible_text.hpp"

#include <fmt/format.h>

#include "kora_installer/utils/core/code_points.hpp"
#include "kora_installer/utils/core/utf8.hpp"

namespace kora_installer::utils::core {

std::string show_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char32_t c : to_code_points(text)) {
        const bool control = c < 0x20 || (c >= 0x7f && c < 0xa0);
        if (control && c != '\n' && c != '\t') {
            out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
        } else {
            append_utf8(out, c);
        }
    }
    return out;
}

}  // namespace kora_installer::utils::core
