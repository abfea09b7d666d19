#include "kora_installer/utils/output/python_value_text.hpp"

#include <fmt/format.h>

#include <cmath>

#include "kora_installer/utils/core/code_points.hpp"
#include "kora_installer/utils/core/quoted_text.hpp"
#include "kora_installer/utils/core/text.hpp"

namespace kora_installer::utils::output {
namespace {

std::string number_text(const DocumentValue& value) {
    if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
    if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
    return core::python_float_repr(value.get<double>());
}

// The quoting and escapes of Python's repr() for a text.
std::string text_repr(const std::string& text) {
    return core::repr_text(text);
}

std::string json_text_literal(const std::string& text) {
    std::string out = "\"";
    for (const char32_t c : core::to_code_points(text)) {
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\b':
                out += "\\b";
                continue;
            case '\f':
                out += "\\f";
                continue;
            default:
                break;
        }
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else if (c <= 0xffff) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
            const char32_t offset = c - 0x10000;
            out += fmt::format("\\u{:04x}\\u{:04x}", static_cast<unsigned>(0xd800 + (offset >> 10)),
                               static_cast<unsigned>(0xdc00 + (offset & 0x3ff)));
        }
    }
    return out + "\"";
}

std::string json_number_text(const DocumentValue& value) {
    if (!value.is_number_float()) return number_text(value);
    const double number = value.get<double>();
    if (std::isnan(number)) return "NaN";
    if (std::isinf(number)) return number < 0 ? "-Infinity" : "Infinity";
    return core::python_float_repr(number);
}

void append_json(std::string& out, const DocumentValue& value, std::size_t level) {
    const std::string inner((level + 1) * 4, ' ');
    const std::string outer(level * 4, ' ');
    if (value.is_object() || value.is_array()) {
        const bool object = value.is_object();
        if (value.empty()) {
            out += object ? "{}" : "[]";
            return;
        }
        out += object ? "{\n" : "[\n";
        bool first = true;
        for (const auto& member : value.items()) {
            if (!first) out += ",\n";
            first = false;
            out += inner;
            if (object) out += json_text_literal(member.key()) + ": ";
            append_json(out, member.value(), level + 1);
        }
        out += "\n" + outer + (object ? "}" : "]");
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
    if (value.is_string()) return text_repr(value.get<std::string>());
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    if (value.is_number()) return number_text(value);
    if (value.is_array()) {
        std::vector<std::string> items;
        for (const auto& item : value) items.push_back(value_repr(item));
        return "[" + core::join(items, ", ") + "]";
    }
    if (value.is_object()) {
        std::vector<std::string> members;
        for (const auto& member : value.items())
            members.push_back(text_repr(member.key()) + ": " + value_repr(member.value()));
        return "{" + core::join(members, ", ") + "}";
    }
    return "None";
}

std::string indented_json_text(const DocumentValue& value) {
    std::string out;
    append_json(out, value, 0);
    return out;
}

}  // namespace kora_installer::utils::output
