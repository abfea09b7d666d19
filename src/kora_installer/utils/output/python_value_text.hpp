// The Kora information report prints the values of a card's document the way the maker's tools and
// earlier releases print them, which administrators compare by eye: texts as they are, True/False/None,
// floats with a point ("1.0"), lists and mappings in brackets with quoted inner texts ("[1, 'x']",
// "{'k': 2.5}"); its raw dump is indented JSON in pure ASCII.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kora_installer::utils::output {

using DocumentValue = nlohmann::ordered_json;

// The value's text form: a text unchanged, every other value as value_repr() gives it.
std::string value_text(const DocumentValue& value);

// The quoted form (as failure texts quote values): a text as core::repr_text quotes it (single quotes, double
// quotes when it holds a single quote and no double quote, control characters and invisible marks escaped);
// containers with their members in this form, in document order.
std::string value_repr(const DocumentValue& value);

// JSON with four blanks of indentation per level, "," closing every member line but the last, ": " after
// keys, empty containers as "{}" and "[]", and everything outside printable ASCII as \uXXXX (surrogate
// pairs above U+FFFF); floats in their shortest round-trip form with a point or an exponent.
std::string indented_json_text(const DocumentValue& value);

}  // namespace kora_installer::utils::output
