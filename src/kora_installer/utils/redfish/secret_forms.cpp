#include "kora_installer/utils/redfish/secret_forms.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "kora_installer/utils/core/code_points.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/core/utf8.hpp"
#include "kora_installer/utils/redfish/json_text.hpp"

namespace kora_installer::utils::redfish {
namespace {

// One text the secret may come back as. `as_typed`: the secret itself (as typed or percent-decoded), which
// is a form however weak it is.
struct Reading {
    std::string text;
    bool as_typed = false;
};

// "%40" as "@", and so on; a "%" that starts no escape stays.
std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto high = i + 2 < text.size() ? core::hex_digit_value(text[i + 1]) : std::nullopt;
        const auto low = i + 2 < text.size() ? core::hex_digit_value(text[i + 2]) : std::nullopt;
        if (text[i] == '%' && high && low) {
            out.push_back(static_cast<char>(*high * 16 + *low));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The text cut into characters: each well-formed UTF-8 sequence, and on its own each byte that starts none.
std::vector<std::string_view> characters(std::string_view text) {
    std::vector<std::string_view> out;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
        if (at + length > text.size() || !core::is_valid_utf8(text.substr(at, length))) length = 1;
        out.push_back(text.substr(at, length));
        at += length;
    }
    return out;
}

// The text with each character outside ASCII replaced by what `read` makes of its bytes.
std::string with_each_non_ascii(std::string_view text,
                                const std::function<std::string(std::string_view)>& read) {
    std::string out;
    for (const std::string_view character : characters(text))
        out +=
            static_cast<unsigned char>(character.front()) < 0x80 ? std::string(character) : read(character);
    return out;
}

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// What an address normaliser or a form encoder writes: every byte but the unreserved ones as "%XX".
std::string percent_encoded(std::string_view text, bool upper_hex, bool blank_as_plus) {
    std::string out;
    for (const char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        if (is_unreserved(c)) {
            out.push_back(byte);
        } else if (c == ' ' && blank_as_plus) {
            out.push_back('+');
        } else {
            out += upper_hex ? fmt::format("%{:02X}", c) : fmt::format("%{:02x}", c);
        }
    }
    return out;
}

// A form decoder reads "+" as a blank; a form encoder writes a blank as "+".
std::string with_replaced(std::string_view text, char from, char to) {
    std::string out(text);
    std::replace(out.begin(), out.end(), from, to);
    return out;
}

// The characters Windows-1252 puts where Latin-1 has its C1 controls, with their bytes.
constexpr std::pair<char32_t, unsigned char> kWindows1252[] = {
    {0x20ac, 0x80}, {0x201a, 0x82}, {0x0192, 0x83}, {0x201e, 0x84}, {0x2026, 0x85}, {0x2020, 0x86},
    {0x2021, 0x87}, {0x02c6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8a}, {0x2039, 0x8b}, {0x0152, 0x8c},
    {0x017d, 0x8e}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201c, 0x93}, {0x201d, 0x94}, {0x2022, 0x95},
    {0x2013, 0x96}, {0x2014, 0x97}, {0x02dc, 0x98}, {0x2122, 0x99}, {0x0161, 0x9a}, {0x203a, 0x9b},
    {0x0153, 0x9c}, {0x017e, 0x9e}, {0x0178, 0x9f},
};

// The one byte a single-byte encoder writes for the character: Latin-1, or Windows-1252 for the characters
// it adds; "?" where neither has one, as an encoder that replaces what it cannot write. A byte that starts
// no UTF-8 sequence is a byte already.
std::string single_byte(std::string_view character) {
    if (character.size() == 1) return std::string(character);
    const char32_t point = core::to_code_points(character).front();
    if (point <= 0xff) return std::string(1, static_cast<char>(point));
    for (const auto& [code_point, byte] : kWindows1252)
        if (code_point == point) return std::string(1, static_cast<char>(byte));
    return "?";
}

// How the program itself reads a secret echoed in an encoding it cannot decode as sent, and how a peer
// writes such an echo: in a single-byte encoding, or with the bytes it could not decode as lone surrogates.
std::vector<std::string> non_ascii_readings(std::string_view text) {
    return {
        with_each_non_ascii(text, single_byte),
        with_each_non_ascii(text, [](std::string_view) { return std::string(core::REPLACEMENT_CHARACTER); }),
        with_each_non_ascii(text,
                            [](std::string_view c) {
                                std::string out;
                                for (std::size_t i = 0; i < c.size(); ++i) out += core::REPLACEMENT_CHARACTER;
                                return out;
                            }),
        with_each_non_ascii(text, [](std::string_view c) { return core::latin1_to_utf8(c); }),
        with_each_non_ascii(text,
                            [](std::string_view c) {
                                std::string out;
                                for (const char byte : c)
                                    out += fmt::format("\\udc{:02x}", static_cast<unsigned char>(byte));
                                return out;
                            }),
    };
}

// Always in the same order, one per reading, so the readings of two parts can be joined pairwise.
std::vector<Reading> readings(std::string_view secret) {
    const std::string decoded = percent_decoded(secret);
    std::vector<Reading> out = {{std::string(secret), true}, {decoded, true}};
    for (const std::string_view text : {std::string_view(secret), std::string_view(decoded)}) {
        out.push_back({with_replaced(text, '+', ' ')});
        out.push_back({with_replaced(text, ' ', '+')});
    }
    for (const bool upper_hex : {true, false})
        for (const bool blank_as_plus : {false, true})
            out.push_back({percent_encoded(decoded, upper_hex, blank_as_plus)});
    for (const std::string_view text : {std::string_view(secret), std::string_view(decoded)})
        for (std::string& reading : non_ascii_readings(text)) out.push_back({std::move(reading)});
    return out;
}

// One character, or only what readings put where they could not write one (U+FFFD, "?") and blanks.
bool too_weak(std::string_view form) {
    const std::u32string points = core::to_code_points(form);
    const auto filler = [](char32_t c) { return c == 0xfffd || c == '?' || c == ' '; };
    return points.size() <= 1 || std::all_of(points.begin(), points.end(), filler);
}

std::vector<std::string> forms_of(const std::vector<Reading>& readings) {
    std::vector<std::string> forms;
    const auto add = [&forms](std::string form) {
        if (!form.empty() && std::find(forms.begin(), forms.end(), form) == forms.end())
            forms.push_back(std::move(form));
    };
    for (const Reading& reading : readings) {
        if (!reading.as_typed && too_weak(reading.text)) continue;
        const std::string escaped = json_escaped(reading.text);
        add(reading.text);
        add(escaped);
        add(json_escaped(escaped));
    }
    return forms;
}

}  // namespace

std::vector<std::string> secret_forms(std::string_view secret) {
    return forms_of(readings(secret));
}

std::vector<std::string> user_info_forms(std::string_view user, std::string_view password) {
    const std::vector<Reading> users = readings(user);
    const std::vector<Reading> passwords = readings(password);
    std::vector<Reading> joined;
    for (std::size_t i = 0; i < users.size(); ++i)
        joined.push_back({users[i].text + ":" + passwords[i].text, users[i].as_typed});
    return forms_of(joined);
}

}  // namespace kora_installer::utils::redfish
