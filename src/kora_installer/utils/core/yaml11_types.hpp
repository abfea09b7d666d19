// The YAML 1.1 implicit types of plain scalars, as a safe-loading YAML 1.1 reader resolves them. The
// result documents quote a text exactly when its plain form would resolve to something else, and the
// configuration reader types unquoted values by the same rules.
#pragma once

#include <string_view>

namespace kora_installer::utils::core {

enum class Yaml11Type {
    STR,
    BOOL,        // yes/no/true/false/on/off in three cases; "y" and "n" stay text
    FLOAT,       // needs a "." or is .inf/.nan; includes base 60 ("1:30.5")
    INT,         // decimal, 0b binary, 0 octal, 0x hexadecimal, "_" separators, base 60 ("1:30")
    MERGE,       // "<<"
    NULL_VALUE,  // "~", null/Null/NULL and the empty text
    TIMESTAMP,   // dates and date-times
    VALUE,       // "="
};

// The type that a plain (unquoted) scalar with exactly this text resolves to. Only the form is judged:
// "2024-13-45" is a timestamp and "0x_" an int even though neither can be constructed, since a reader
// fails on them rather than reading text.
Yaml11Type resolve_plain_scalar(std::string_view text);

// True when the plain form of the text reads back as this same text.
inline bool plain_scalar_is_text(std::string_view text) {
    return resolve_plain_scalar(text) == Yaml11Type::STR;
}

}  // namespace kora_installer::utils::core
