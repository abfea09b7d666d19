/*
 * Turns document values into text in two styles. value_text and value_repr serve the report lines
 * and rely on redfish::repr, while indented_json_text runs a recursive writer that appends to one
 * shared string.
 */
#include "kora_installer/utils/output/python_value_text.hpp"

#include <cmath>

#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/redfish/json_text.hpp"

namespace kora_installer::utils::output {
namespace {

std::string json_text_literal(const std::string& text) {
    std::string literal("\"");
    literal += redfish::json_escaped(text);
    literal += '"';
    return literal;
}

std::string json_number_text(const DocumentValue& value) {
    // The unsigned test must come first, because is_number_integer() is also true for unsigned
    // values. Read as signed, 18446744073709551615 would print as -1.
    if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
    if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
    const double number = value.get<double>();
    // NaN and the infinities have no JSON number form, so they are written as words before the
    // ordinary float formatting.
    if (std::isnan(number)) return "NaN";
    if (std::isinf(number)) return number < 0 ? "-Infinity" : "Infinity";
    return core::python_float_repr(number);
}

// The level is the depth of the value itself: members are indented by (level + 1) * 4 blanks and
// the closing bracket by level * 4. The opening bracket gets no indentation because it follows a
// key or blanks already written. In {"a": [1]} the key stands at 4 blanks, the 1 at 8 and the "]"
// at 4.
void append_json(std::string& out, const DocumentValue& value, std::size_t level) {
    if (value.is_object() || value.is_array()) {
        const bool object = value.is_object();
        if (value.empty()) {
            out += object ? "{}" : "[]";
            return;
        }
        const std::string inner((level + 1) * 4, ' ');
        out += object ? "{\n" : "[\n";
        bool first = true;
        // items() also walks arrays, where the key is just the index and is therefore ignored.
        for (const auto& member : value.items()) {
            if (!first) out += ",\n";
            first = false;
            out += inner;
            if (object) out += json_text_literal(member.key()) + ": ";
            append_json(out, member.value(), level + 1);
        }
        out += '\n';
        out.append(level * 4, ' ');
        out += object ? '}' : ']';
    } else if (value.is_string()) {
        out += json_text_literal(value.get<std::string>());
    } else if (value.is_boolean()) {
        out += value.get<bool>() ? "true" : "false";
    } else if (value.is_number()) {
        out += json_number_text(value);
    } else {
        out += "null";
    }
}

}  // namespace

std::string value_text(const DocumentValue& value) {
    return value.is_string() ? value.get<std::string>() : value_repr(value);
}

std::string value_repr(const DocumentValue& value) {
    return redfish::repr(value);
}

std::string indented_json_text(const DocumentValue& value) {
    std::string out;
    append_json(out, value, 0);
    return out;
}

}  // namespace kora_installer::utils::output
