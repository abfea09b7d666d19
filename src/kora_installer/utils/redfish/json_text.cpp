/*
 * Turns JSON text into values and values back into text, either as JSON or in a Python-like form
 * for messages. Parsing checks the nesting depth, then repairs bad UTF-8, then lone surrogates,
 * and only then runs the parser, so a flawed string does not cost the whole document. Writing is
 * one recursive walk per form, and the message form receives its quoting function as an argument,
 * so it can show text with or without masking. For display, secrets are masked before text is
 * escaped or cut, because either step could change a secret so that it no longer matches.
 */
#include "kora_installer/utils/redfish/json_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kora_installer/utils/core/code_points.hpp"
#include "kora_installer/utils/core/quoted_text.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/core/utf8.hpp"
#include "kora_installer/utils/infrastructure/secret_registry.hpp"

namespace kora_installer::utils::redfish {
namespace {

void append_escaped(std::string& out, std::string_view text) {
    for (const char32_t c : core::to_code_points(text)) {
        // The cases with a short escape continue with the next code point; only the default leaves
        // the switch and reaches the range tests below.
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
            out.push_back(static_cast<char>(c));
        } else if (c < 0x10000) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
            const unsigned v = static_cast<unsigned>(c) - 0x10000;
            out += fmt::format("\\u{:04x}\\u{:04x}", 0xd800 + (v >> 10), 0xdc00 + (v & 0x3ff));
        }
    }
}

// Only finite values have a JSON number form. The words used for the others lie outside the JSON
// grammar, and parse_json() does not read them back.
std::string float_text(double value, bool for_json) {
    if (std::isnan(value)) return for_json ? "NaN" : "nan";
    if (std::isinf(value))
        return value > 0 ? (for_json ? "Infinity" : "inf") : (for_json ? "-Infinity" : "-inf");
    return core::python_float_repr(value);
}

template <typename Item>
std::string joined(const std::vector<Item>& items, std::string_view open, std::string_view close) {
    std::string out(open);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += items[i];
    }
    out += close;
    return out;
}

void write_json(std::string& out, const Json& value, const JsonWriteOptions& options) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            out += "null";
            return;
        case Json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case Json::value_t::number_integer:
            out += std::to_string(value.get<std::int64_t>());
            return;
        // Kept apart from the signed case because values above 2^63 - 1 do not fit std::int64_t.
        case Json::value_t::number_unsigned:
            out += std::to_string(value.get<std::uint64_t>());
            return;
        case Json::value_t::number_float:
            out += float_text(value.get<double>(), true);
            return;
        case Json::value_t::string:
            out += '"';
            append_escaped(out, value.get_ref<const std::string&>());
            out += '"';
            return;
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += ", ";
                first = false;
                write_json(out, item, options);
            }
            out += ']';
            return;
        }
        case Json::value_t::object: {
            // Holds pointers into `value`, so sorting moves no keys or members; they stay valid
            // because `value` is not changed here.
            std::vector<std::pair<const std::string*, const Json*>> members;
            for (auto it = value.begin(); it != value.end(); ++it)
                members.emplace_back(&it.key(), &it.value());
            if (options.sort_keys) {
                // Compares keys byte by byte, so "B" comes before "a". The options are passed
                // down, so nested objects are sorted as well.
                std::stable_sort(members.begin(), members.end(),
                                 [](const auto& a, const auto& b) { return *a.first < *b.first; });
            }
            out += '{';
            bool first = true;
            for (const auto& [key, item] : members) {
                if (!first) out += ", ";
                first = false;
                out += '"';
                append_escaped(out, *key);
                out += "\": ";
                write_json(out, *item, options);
            }
            out += '}';
            return;
        }
        // JSON has no form for binary data, so null takes its place.
        case Json::value_t::binary:
            out += "null";
            return;
    }
}

// Whether no list or map opens deeper than `limit` levels. Only for a text that is JSON is the count
// exact; any other text fails the parse anyway.
bool nests_within(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        // Brackets inside a string are text and do not count: {"a":"[["} has depth 1.
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // Counts open levels, not brackets: with a limit of 2, [[],[]] passes and [[[ fails at
            // the third.
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// The UTF-16 code unit of the "\uXXXX" escape at `at`, absent when none starts there.
std::optional<unsigned> escaped_code_unit(std::string_view text, std::size_t at) {
    // The length test comes first, so callers may pass a position at or past the end of the text.
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    unsigned unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const std::optional<unsigned> digit = core::hex_digit_value(text[i]);
        if (!digit) return std::nullopt;
        unit = unit * 16 + *digit;
    }
    return unit;
}

// A valid pair is a high unit followed directly by a low one; either alone encodes no character.
bool is_high_surrogate(unsigned unit) {
    return unit >= 0xd800 && unit <= 0xdbff;
}
bool is_low_surrogate(unsigned unit) {
    return unit >= 0xdc00 && unit <= 0xdfff;
}

// The text with each escape of a surrogate that lacks its other half written as "\ufffd"; absent when it
// has none. Only escapes inside strings count, and an escaped backslash is skipped whole, so the text
// \\udc00 (a backslash, then "udc00") is left alone.
std::optional<std::string> with_lone_surrogates_replaced(std::string_view text) {
    if (text.find("\\ud") == std::string_view::npos && text.find("\\uD") == std::string_view::npos)
        return std::nullopt;
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    bool replaced = false;
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (!in_string || c != '\\') {
            // An escaped quote does not get here, because the code below takes a backslash
            // together with the character after it.
            if (c == '"') in_string = !in_string;
            out.push_back(c);
            ++at;
            continue;
        }
        const std::optional<unsigned> unit = escaped_code_unit(text, at);
        if (!unit) {
            // If the backslash is the last character, substr() gives just that one and `at` passes
            // the end, which stops the loop.
            out.append(text.substr(at, 2));
            at += 2;
            continue;
        }
        if (is_high_surrogate(*unit)) {
            const std::optional<unsigned> next = escaped_code_unit(text, at + 6);
            if (next && is_low_surrogate(*next)) {
                out.append(text.substr(at, 12));
                at += 12;
                continue;
            }
        }
        if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) {
            out += "\\ufffd";
            replaced = true;
        } else {
            out.append(text.substr(at, 6));
        }
        at += 6;
    }
    if (!replaced) return std::nullopt;
    return out;
}

std::string repr_peer_text(std::string_view text) {
    return core::repr_text(infrastructure::scrub_registered_secrets(text));
}

// Map keys go through `quoted` like string values, so a masking function covers both. {"a": [true,
// null]} is written {'a': [True, None]}.
std::string repr_with(const Json& value, std::string (*quoted)(std::string_view)) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
        case Json::value_t::binary:
            return "None";
        case Json::value_t::boolean:
            return value.get<bool>() ? "True" : "False";
        case Json::value_t::number_integer:
            return std::to_string(value.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return std::to_string(value.get<std::uint64_t>());
        case Json::value_t::number_float:
            return float_text(value.get<double>(), false);
        case Json::value_t::string:
            return quoted(value.get_ref<const std::string&>());
        case Json::value_t::array: {
            std::vector<std::string> items;
            for (const auto& item : value) items.push_back(repr_with(item, quoted));
            return joined(items, "[", "]");
        }
        case Json::value_t::object: {
            std::vector<std::string> items;
            for (auto it = value.begin(); it != value.end(); ++it)
                items.push_back(quoted(it.key()) + ": " + repr_with(it.value(), quoted));
            return joined(items, "{", "}");
        }
    }
    return "None";
}

}  // namespace

std::optional<Json> parse_json(std::string_view text) {
    // Copying, reading and writing a value recurse once per level, so a peer's document nested without
    // end would exhaust the stack; no Redfish document comes near this depth.
    if (!nests_within(text, JSON_MAX_DEPTH)) return std::nullopt;
    // `text` may point into this string until parsing ends, so it is declared outside the branch;
    // the same holds for `whole_pairs`.
    std::string decoded;
    if (!core::is_valid_utf8(text)) {
        decoded = core::decode_utf8_replace(text);
        text = decoded;
    }
    std::optional<std::string> whole_pairs = with_lone_surrogates_replaced(text);
    if (whole_pairs) text = *whole_pairs;
    // With exceptions switched off, a syntax error gives a discarded value, which becomes the
    // absent result.
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::string dump_json(const Json& value, JsonWriteOptions options) {
    std::string out;
    write_json(out, value, options);
    return out;
}

std::string json_escaped(std::string_view text) {
    std::string out;
    append_escaped(out, text);
    return out;
}

// Builds a new value with the same nesting, in which strings and keys have passed through `scrub`.
// If two keys come out the same, they share one member and the later value stays.
Json scrubbed_values(const Json& value, const std::function<std::string(std::string_view)>& scrub) {
    if (value.is_string()) return Json(scrub(value.get_ref<const std::string&>()));
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value) out.push_back(scrubbed_values(item, scrub));
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            out[scrub(it.key())] = scrubbed_values(it.value(), scrub);
        return out;
    }
    // Numbers, booleans and null cannot be masked in part. If scrubbing would change the written
    // form, for example a number whose digits match a secret, the whole value becomes the mask as
    // a string; otherwise it keeps its type.
    const std::string written = dump_json(value);
    return scrub(written) == written ? value : Json(std::string(infrastructure::REDACTION_MASK));
}

std::string repr(const Json& value) {
    return repr_with(value, repr_peer_text);
}

// Quotes without masking, so registered secrets appear in the result as they are.
std::string repr_as_received(const Json& value) {
    return repr_with(value, core::repr_text);
}

// Absent text gives None without quotes, which keeps it apart from the text 'None'.
std::string repr(const std::optional<std::string>& text) {
    return text ? repr_peer_text(*text) : "None";
}

std::string escaped_peer_text(std::string_view text) {
    return core::escaped_text(infrastructure::scrub_registered_secrets(text));
}

// Cutting first could leave the beginning of a secret that no longer matches as a whole. The count
// applies to the masked text.
std::string scrubbed_start(std::string_view text, std::size_t count) {
    return first_code_points(infrastructure::scrub_registered_secrets(text), count);
}

// Counts code points, not bytes, so a multi-byte character is not split: two of "aéb" are "aé",
// three bytes. Text that is short enough is returned byte for byte.
std::string first_code_points(std::string_view text, std::size_t count) {
    std::u32string points = core::to_code_points(text);
    if (points.size() <= count) return std::string(text);
    points.resize(count);
    return core::to_utf8(points);
}

}  // namespace kora_installer::utils::redfish
