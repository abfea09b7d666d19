/*
 * Checks how JSON text is read from a peer, written to it and shown to people. parse_json turns
 * received bytes into an optional value, empty when the text is not one acceptable document;
 * dump_json writes a value back as pure ASCII, and repr renders it for messages. Response::json
 * reports a failed parse with an excerpt of the reply. The forms meant for showing mask registered
 * secrets, so tests of masking must keep their RegisteredSecret alive while they call them.
 */
#include "kora_installer/utils/redfish/json_text.hpp"

#include <gtest/gtest.h>

#include "kora_installer/utils/redfish/exceptions.hpp"
#include "kora_installer/utils/redfish/response.hpp"
#include "support/registered_secret.hpp"

namespace kora_installer::utils::redfish {
namespace {

TEST(JsonText, DumpWritesTheFormTheBmcAndTheTraceExpect) {
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json{{"ForceUpdate", true}}, R"({"ForceUpdate": true})"},
        {Json::object(), "{}"},
        {Json::array(), "[]"},
        {Json{{"b", 1}, {"a", Json::array({1, nullptr, 2.5, "x"})}}, R"({"b": 1, "a": [1, null, 2.5, "x"]})"},
        {Json("q\"b\\s/\n\r\t\b\f\x01\x7f"), R"("q\"b\\s/\n\r\t\b\f\u0001\u007f")"},
        {Json("caf\u00e9 \u20ac \U0001F600"), R"("caf\u00e9 \u20ac \ud83d\ude00")"},
        {Json(std::string("bad\xff")), R"("bad\ufffd")"},
        {Json(1.0), "1.0"},
        {Json(1e-05), "1e-05"},
        {Json(-3), "-3"},
        {Json(18446744073709551615ULL), "18446744073709551615"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(dump_json(value), text) << text;
}

TEST(JsonText, SortedKeysAtEveryDepth) {
    const Json value =
        parse_json(R"({"url": 1, "level": {"z": 0, "b": [{"y": 1, "x": 2}]}, "\u00e9": 3, "Z": 4})").value();
    // Sorting reaches objects inside arrays but leaves the order of array elements alone. Keys
    // compare by character code, not alphabetically: "Z" comes before "level", and the accented
    // key comes last.
    EXPECT_EQ(dump_json(value, {.sort_keys = true}),
              R"({"Z": 4, "level": {"b": [{"x": 2, "y": 1}], "z": 0}, "url": 1, "\u00e9": 3})");
    EXPECT_EQ(dump_json(value),
              R"({"url": 1, "level": {"z": 0, "b": [{"y": 1, "x": 2}]}, "\u00e9": 3, "Z": 4})");
}

TEST(JsonText, ParseKeepsOrderAndRefusesWhatIsNotOneDocument) {
    // A repeated key keeps its first position and takes its last value: b is seen as 1, then 3,
    // and is still written before a. Blanks around the document are accepted.
    EXPECT_EQ(dump_json(*parse_json(R"( {"b": 1, "a": 2, "b": 3} )")), R"({"b": 3, "a": 2})");
    for (const char* text : {"", "   ", "<html>", "{\"a\": 1} x", "{'a': 1}", "NaN", "[1,]"})
        EXPECT_FALSE(parse_json(text)) << text;
    EXPECT_EQ(*parse_json("\"x\""), Json("x"));
}

// As HTTP clients read application/json: each ill-formed byte is U+FFFD and the rest of the document is
// used; a text that is not JSON stays not JSON.
TEST(JsonText, ParseReadsBytesThatAreNotUtf8AsReplacementCharacters) {
    // The bytes \xe2\x82 begin a three-byte character that never ends and give one U+FFFD, not
    // two. Keys are repaired like values. In the last two cases the replacement stands outside any
    // string, where JSON has no place for it, so the parse still fails.
    const std::vector<std::pair<std::string, std::optional<Json>>> cases = {
        {"{\"Description\": \"Contr\xf4le BMC\", \"Id\": \"BMC\"}",
         Json{{"Description", "Contr\ufffdle BMC"}, {"Id", "BMC"}}},
        {"{\"Message\": \"caf\xe9\"}", Json{{"Message", "caf\ufffd"}}},
        {"{\"k\xff\": [\"\xe2\x82\"]}", Json{{"k\ufffd", {"\ufffd"}}}},
        {"{\"ok\": \"caf\u00e9\"}", Json{{"ok", "caf\u00e9"}}},
        {"\xff{\"a\": 1}", std::nullopt},
        {"<html>\xe9</html>", std::nullopt},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(parse_json(text), value) << text;
}

// An escape of a surrogate without its other half, as an encoder writes bytes it could not decode, reads
// as U+FFFD; a whole pair and an escaped backslash before "u" are read as ever.
TEST(JsonText, ParseReadsALoneSurrogateEscapeAsAReplacementCharacter) {
    const std::vector<std::pair<std::string, std::optional<Json>>> cases = {
        {R"({"Message": "applied \udc00 ok"})", Json{{"Message", "applied \ufffd ok"}}},
        {R"({"Description": "cut \ud83d"})", Json{{"Description", "cut \ufffd"}}},
        {R"({"k\uDC00": ["\ud83d\ud83d\ude00", "\ude00\ud83d"]})",
         Json{{"k\ufffd", {"\ufffd\U0001F600", "\ufffd\ufffd"}}}},
        {R"({"pair": "\ud83d\ude00", "slash": "\\udc00"})",
         Json{{"pair", "\U0001F600"}, {"slash", "\\udc00"}}},
        {R"({"a": "\udc00"} x)", std::nullopt},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(parse_json(text), value) << text;
}

TEST(JsonText, AReplyThatIsNotJsonShowsItsStartScrubbedSpelledOutAndCut) {
    kora_installer::testing::RegisteredSecret secret("s3cret\x1b!");
    // Returns the error's detail when the reply does not parse and "parsed" when it does, so both
    // outcomes can be compared as text.
    const auto detail = [](const std::string& text) {
        Response reply;
        reply.method = "GET";
        reply.url = "https://bmc/redfish/v1";
        reply.text = text;
        try {
            reply.json();
        } catch (const RedfishResponseError& error) {
            return error.detail();
        }
        return std::string("parsed");
    };
    EXPECT_EQ(detail("{\"a\": \"\xe9\"}"), "parsed");
    EXPECT_EQ(detail(""), "the reply is not JSON: it is empty");
    // Control characters and the ill-formed byte are spelled as escapes, which keeps the message
    // on one line and shows the byte as it was received.
    EXPECT_EQ(detail("<html>\r\n\xe9"), "the reply is not JSON: it begins <html>\\r\\n\\xe9");
    // The secret straddles the cut at 100 characters and holds an ESC: scrubbed first, none of it is left.
    const std::string long_text = std::string(97, '-') + "s3cret\x1b!" + std::string(50, '-');
    // 97 dashes and the three asterisks make exactly 100 characters, and the dots mark the cut.
    // Cutting first would leave "s3c", which no longer matches the registered secret.
    EXPECT_EQ(detail(long_text), "the reply is not JSON: it begins " + std::string(97, '-') + "***...");
}

TEST(JsonText, PeerTextIsScrubbedBeforeItIsCutOrEscaped) {
    kora_installer::testing::RegisteredSecret secret("pa\tss\x1b");
    // The secret holds a tab and an ESC. Once these were escaped it would no longer match, so
    // masking has to come first.
    EXPECT_EQ(escaped_peer_text("pw pa\tss\x1b\n"), "pw ***\\n");
    // The mask itself may be cut: "xx *** yy" at five characters is "xx **".
    EXPECT_EQ(scrubbed_start("xx pa\tss\x1b yy", 5), "xx **");
    EXPECT_EQ(repr(Json("pa\tss\x1b")), "'***'");
    // This helper cuts without masking, so text for people must be scrubbed before it gets here.
    EXPECT_EQ(first_code_points("xx pa\tss\x1b", 5), "xx pa");
}

// What the program reads of a peer's value, or sends, is what the peer said: only the shown form is masked.
TEST(JsonText, AValueReadAsReceivedKeepsWhatItsShownFormMasks) {
    kora_installer::testing::RegisteredSecret secret("identical");
    const Json value = Json::parse(R"({"why": ["image is identical", 3, null]})");
    EXPECT_EQ(repr_as_received(value), "{'why': ['image is identical', 3, None]}");
    EXPECT_EQ(repr(value), "{'why': ['image is ***', 3, None]}");
}

// A peer's document nested without end would exhaust the stack of every reader that recurses; brackets
// inside texts do not count.
TEST(JsonText, ParseRefusesNestingDeeperThanTheBound) {
    // depth - 1 arrays around one object make exactly depth levels.
    const auto nested = [](int depth, const std::string& core) {
        return std::string(depth - 1, '[') + "{\"a\": " + core + "}" + std::string(depth - 1, ']');
    };
    // Exactly at the bound, so one more counted bracket would refuse it. The escaped quote must
    // not end the string, or the bracket after it would count.
    EXPECT_TRUE(parse_json(nested(JSON_MAX_DEPTH, "\"[[[{\\\"[\"")));
    EXPECT_FALSE(parse_json(nested(JSON_MAX_DEPTH + 1, "1")));
    EXPECT_FALSE(parse_json(nested(100000, "1")));
}

TEST(JsonText, ReprQuotesAsTheOperatorsToolsDo) {
    // Text stands in single quotes, or in double quotes when it holds an apostrophe. Whole numbers
    // and floats stay distinct: 100 against 100.0.
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json("UnavailableOffline"), "'UnavailableOffline'"},
        {Json("it's"), "\"it's\""},
        {Json("a\nb\x1b"), "'a\\nb\\x1b'"},
        {Json(nullptr), "None"},
        {Json(true), "True"},
        {Json(100), "100"},
        {Json(100.0), "100.0"},
        {Json::array({1, "a"}), "[1, 'a']"},
        {Json{{"k", false}}, "{'k': False}"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(repr(value), text) << text;
    EXPECT_EQ(repr(std::optional<std::string>()), "None");
    EXPECT_EQ(repr(std::optional<std::string>("x")), "'x'");
}

TEST(JsonText, FirstCodePointsCountsCharactersNotBytes) {
    // Two characters here are four bytes; a cut at two bytes would return one character. A count
    // beyond the length, as on the next line, returns the whole text.
    EXPECT_EQ(first_code_points("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9");
    EXPECT_EQ(first_code_points("abc", 5), "abc");
    EXPECT_EQ(first_code_points("", 0), "");
}

}  // namespace
}  // namespace kora_installer::utils::redfish
