// JSON and text in the forms the BMC and the operator see: member order kept as received or built,
// JSON written with ", " and ": " between items and every character outside ASCII as a \u escape, and
// values in failure texts quoted the way the operator's other tools quote them.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kora_installer::utils::redfish {

using Json = nlohmann::ordered_json;

// The deepest nesting of lists and maps a document may have.
inline constexpr int JSON_MAX_DEPTH = 512;

// The value parsed, members in the order received (a repeated key keeps its first place and its last
// value); absent when the text is not one JSON document (an empty text included) or nests its lists and
// maps deeper than JSON_MAX_DEPTH. The bytes are read as UTF-8 with each ill-formed subsequence taken as
// U+FFFD, as HTTP clients read application/json: BMCs put Latin-1 into descriptions and messages, and
// such a byte must not make the rest of the reply unreadable. For the same reason an escape of a lone
// UTF-16 surrogate ("\udc00", or a "\ud83d" with no low half after it), which an encoder writes for bytes
// it could not decode, reads as U+FFFD.
std::optional<Json> parse_json(std::string_view text);

struct JsonWriteOptions {
    bool sort_keys = false;  // keys of every map in code-point order, at every depth
};
// One line: items separated by ", ", keys from values by ": ", quote, backslash and control characters
// escaped, "/" kept, every character outside ASCII as \uXXXX (a surrogate pair beyond U+FFFF); a text
// that is not UTF-8 is written with U+FFFD in place of its bad bytes. Floats in their shortest
// round-trip form ("1.0", "1e-05").
std::string dump_json(const Json& value, JsonWriteOptions options = {});
// The characters between the quotes of dump_json of the text.
std::string json_escaped(std::string_view text);

// The value with `scrub` applied to every text and key, at every depth, before it is written. A number,
// true, false or null whose dump_json form `scrub` would change is written as the mask instead, a text:
// a mask put into the serialised form would leave no JSON.
Json scrubbed_values(const Json& value, const std::function<std::string(std::string_view)>& scrub);

// A value in a failure text: a text between single quotes (double quotes when it holds a single quote
// and no double quote) with control characters escaped, true/false/null as True/False/None, numbers
// as they are, lists as "[a, b]" and maps as "{'k': v}". Texts have the run's registered secrets
// scrubbed before they are escaped, so a secret is found in the form it was registered in.
std::string repr(const Json& value);
// The same text with nothing scrubbed, for code that reads a peer's value or sends one: what it decides
// or sends must be what the peer said. Shown, it goes through a sink that scrubs it.
std::string repr_as_received(const Json& value);
// An optional text: its quoted form, or the bare word None.
std::string repr(const std::optional<std::string>& text);

// Text from the BMC (or another peer) for one line of a message or log: the run's registered secrets
// scrubbed, then escaped as core::escaped_text does. Scrubbing first finds a secret that holds a control
// character, whose escaped form is in no secret list. Text from a peer is shown through this, never
// through core::escaped_text directly.
std::string escaped_peer_text(std::string_view text);

// The first `count` characters (code points) of UTF-8 text; bad bytes count one each.
std::string first_code_points(std::string_view text, std::size_t count);
// The start of a peer's text cut to `count` characters for showing: the run's registered secrets are
// scrubbed before the cut, so a cut cannot leave part of one.
std::string scrubbed_start(std::string_view text, std::size_t count);

}  // namespace kora_installer::utils::redfish
