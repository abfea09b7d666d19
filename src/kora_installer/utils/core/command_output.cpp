/*
 * Builds the runner's text from the two captured streams, or from the limit when time ran out. One
 * ill-formed stream switches both to the replacing decoder, so the carriage returns of a valid
 * stream beside it stay as well.
 */
#include "kora_installer/utils/core/command_output.hpp"

#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/core/utf8.hpp"

namespace kora_installer::utils::core {
namespace {

std::string with_unix_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out.push_back(text[i]);
            continue;
        }
        out.push_back('\n');
        // Steps over the newline of a pair, so "a\r\nb" gets one line break and "a\r\r\nb" gets
        // two.
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

}  // namespace

std::string decode_command_output(std::string_view standard_output, std::string_view standard_error) {
    if (is_valid_utf8(standard_output) && is_valid_utf8(standard_error))
        return with_unix_line_ends(standard_output) + with_unix_line_ends(standard_error);
    return decode_utf8_replace(standard_output) + decode_utf8_replace(standard_error);
}

std::string timed_out_message(Timeout timeout) {
    return "Command timed out after " + python_number_text(timeout.seconds, timeout.is_integer) + " seconds";
}

}  // namespace kora_installer::utils::core
