/*
 * Pins the exact text write_yaml produces from an ordered JSON document and checks that a YAML 1.1
 * reader gets the same data back. The first tests compare fixed strings for layout, quoting,
 * floats, secret masking and refusals. The fixture tests at the end build one large document of
 * awkward texts, pass it through Python's yaml module, and compare both the data read back and the
 * text written. Those two need python3 with that module and are otherwise skipped, or failed under
 * CI.
 */
#include "kora_installer/utils/output/yaml_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kora_installer/utils/core/code_points.hpp"
#include "kora_installer/utils/core/commands.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/infrastructure/secret_registry.hpp"
#include "support/registered_secret.hpp"
#include "support/temp_dir.hpp"
#include "yaml_read_back.hpp"

namespace kora_installer::utils::output {
namespace {

using nlohmann::ordered_json;

TEST(YamlWriter, WritesBlockStyleInInsertionOrder) {
    ordered_json device;
    // Texts that YAML 1.1 would read as another type need quotes: 24.04 and 7.0 as floats, yes as
    // a boolean, the empty text as null. 4.9.2-14-g1 fits no such type and stays plain.
    device["Versions"] = {
        {"atf", "4.9.2-14-g1"}, {"uefi", "24.04"}, {"nic", "7.0"}, {"bmc", "yes"}, {"cec", ""}};
    device["Components"] = {{{"name", "atf"}, {"ok", true}}, {{"name", "uefi"}, {"tags", {"a", "b"}}}};
    // A list inside a list puts both dashes on one line, as in "- - 1", and an empty inner list is
    // written as [].
    device["Grid"] = {{1, 2}, ordered_json::array()};
    // Inside single quotes one line break folds into a space, so a real newline is written as a
    // break plus an empty line.
    device["Note"] = "first line\nsecond line";
    device["Owner"] = "Jürgen Öster";
    device["Quote"] = "it's";
    // The literal is split because "\x1bc" would be read as one longer hex escape. An escape
    // character can only be written in double quotes, so this text comes out as "a\tb\ec".
    device["Control"] =
        "a\tb\x1b"
        "c";
    device["Ratio"] = 0.25;
    ordered_json document;
    document["Summary"] = {{"total", 1},
                           {"ok", true},
                           {"failed", false},
                           {"error", nullptr},
                           {"statistics", ordered_json::object()},
                           {"skipped", ordered_json::array()}};
    document["Devices"] = {"SN2334X12345", "123456", "N/A"};
    document["SN2334X12345"] = device;
    document["Summary"]["total"] = 2;  // replacing keeps the key's place

    // List items sit at the same indentation as their key, while nested mappings are indented by
    // two spaces. Empty objects and lists use the {} and [] forms, since block style has no way to
    // show them.
    EXPECT_EQ(write_yaml(document),
              "Summary:\n"
              "  total: 2\n"
              "  ok: true\n"
              "  failed: false\n"
              "  error: null\n"
              "  statistics: {}\n"
              "  skipped: []\n"
              "Devices:\n"
              "- SN2334X12345\n"
              "- '123456'\n"
              "- N/A\n"
              "SN2334X12345:\n"
              "  Versions:\n"
              "    atf: 4.9.2-14-g1\n"
              "    uefi: '24.04'\n"
              "    nic: '7.0'\n"
              "    bmc: 'yes'\n"
              "    cec: ''\n"
              "  Components:\n"
              "  - name: atf\n"
              "    ok: true\n"
              "  - name: uefi\n"
              "    tags:\n"
              "    - a\n"
              "    - b\n"
              "  Grid:\n"
              "  - - 1\n"
              "    - 2\n"
              "  - []\n"
              "  Note: 'first line\n"
              "\n"
              "    second line'\n"
              "  Owner: Jürgen Öster\n"
              "  Quote: it's\n"
              "  Control: \"a\\tb\\ec\"\n"
              "  Ratio: 0.25\n");
}

TEST(YamlWriter, KeysAndTextsThatNeedMoreThanAPlainForm) {
    // One past libyaml's limit of 128 bytes for a simple key, so the key takes the explicit form,
    // "? key" and then ": value" on the next line. A key with a line break takes that form too.
    const std::string long_key(129, 'k');
    ordered_json document;
    document[long_key] = 1;
    document["two\nlines"] = 2;
    document["yes"] = "0x1F";
    // The length 4 keeps the NUL in the string; built from the bare literal it would stop after
    // "nul".
    document[""] = std::string("nul\0", 4);
    // At 601 characters with one space to break at, this shows that long lines are not folded.
    document["long"] = std::string(300, 'x') + " " + std::string(300, 'y');
    // Neither 0xFF nor 0xFE can occur in UTF-8, so each becomes one replacement character, U+FFFD,
    // written as the bytes EF BF BD.
    document["bad"] = "\xff\xfe ok";
    const std::vector<std::string> lines = {"? " + long_key,
                                            ": 1",
                                            "? 'two",
                                            "",
                                            "  lines'",
                                            ": 2",
                                            "'yes': '0x1F'",
                                            "'': \"nul\\0\"",
                                            "long: " + std::string(300, 'x') + " " + std::string(300, 'y'),
                                            "bad: \xef\xbf\xbd\xef\xbf\xbd ok"};
    EXPECT_EQ(write_yaml(document), core::join(lines, "\n") + "\n");
}

TEST(YamlWriter, CharactersAboveTheBasicPlaneAreWrittenAsTheyAre) {
    std::u32string private_use;
    // The range U+E000 to U+F8FF holds 6400 characters. Using all of them in one text leaves none
    // free, which is what the last case needs.
    for (char32_t c = 0xE000; c <= 0xF8FF; ++c) private_use.push_back(c);
    const std::string all_private_use = core::to_utf8(private_use);
    const std::vector<std::pair<ordered_json, std::string>> cases = {
        {{{"k", "smile 😀"}}, "k: smile 😀\n"},
        {{{"k", "😀"}}, "k: 😀\n"},
        {{{"k", "𝔘𝔫𝔦 \U00010000"}}, "k: 𝔘𝔫𝔦 \U00010000\n"},
        {{{"k", "😀 "}}, "k: '😀 '\n"},
        {{{"k", "'😀"}}, "k: '''😀'\n"},
        {{{"k", "😀\nx"}}, "k: '😀\n\n  x'\n"},
        {{{"😀", {"😀", "yes"}}}, "😀:\n- 😀\n- 'yes'\n"},
        // Quoted for another character, the text still carries them as they are.
        {{{"k", "\x01😀"}}, "k: \"\\x01😀\"\n"},
        // A private-use character of the document's own stays what it is next to them.
        {{{"k", "\uE000😀\uE001"}}, "k: \uE000😀\uE001\n"},
        // With every private-use character taken, the escape remains, which reads back the same.
        {{{"k", all_private_use + "😀"}}, "k: \"" + all_private_use + "\\U0001F600\"\n"},
    };
    // The dumped JSON names the failing case, since all cases share this one check.
    for (const auto& [document, text] : cases) EXPECT_EQ(write_yaml(document), text) << document.dump();
}

// Scrubbed before the emitter quotes: single quotes would double the secret's own quote and hide it.
TEST(YamlWriter, RegisteredSecretsLeaveNoKeyOrText) {
    // The apostrophe matters: inside single quotes it would be written as it''s-secret, which a
    // search for the registered form would miss.
    kora_installer::testing::RegisteredSecret secret("it's-secret");
    ordered_json document;
    document["Error"] = "HTTP 400: Authorization it's-secret";
    document["it's-secret"] = ordered_json::array({"it's-secret"});
    // The mask needs quotes of its own, as a plain text starting with * would be an alias. The
    // key, the list item and the part of a longer text are all masked.
    EXPECT_EQ(write_yaml(document), "Error: 'HTTP 400: Authorization ***'\n'***':\n- '***'\n");
}

// A number or literal whose form holds a secret (a one-digit password) is written as the quoted mask, and
// the document still reads back, where a mask put into the written text would read as an alias.
TEST(YamlWriter, ASecretInANumberOrLiteralLeavesTheDocumentReadable) {
    struct Case {
        const char* secret;
        ordered_json document;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"1",
         {{"total", 1}, {"failed", 0}, {"ratio", 0.5}, {"when", 21.5}, {"Host", "10.0.0.1"}},
         "total: '***REDACTED***'\nfailed: 0\nratio: 0.5\nwhen: '***REDACTED***'\nHost: '***0.0.0.***'\n"},
        {"e",
         {{"ok", true}, {"bad", false}, {"nil", nullptr}},
         "ok: '***REDACTED***'\nbad: '***REDACTED***'\nnil: null\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secret);
        kora_installer::testing::RegisteredSecret secret(c.secret);
        const std::string text = write_yaml(c.document);
        EXPECT_EQ(text, c.text);
        // An exact text match alone would not show that the result is still valid YAML, so it is
        // also parsed and must give a mapping.
        EXPECT_TRUE(output::testing::read_back_yaml(text).is_object()) << text;
    }
}

TEST(YamlWriter, FloatsReadBackAsFloats) {
    // A YAML 1.1 float needs a dot, and its exponent needs a sign. 1e16 is therefore written as
    // 1.0e+16, because a reader would take 1e16 for a string. Whole values keep ".0" so they do
    // not come back as integers, and negative zero keeps its sign.
    const std::vector<std::pair<double, std::string>> cases = {
        {1.5, "1.5"},
        {1.0, "1.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {123456789.125, "123456789.125"},
        {1e16, "1.0e+16"},
        {1.5e16, "1.5e+16"},
        {1e-5, "1.0e-05"},
        {2.5e-300, "2.5e-300"},
        {std::numeric_limits<double>::infinity(), ".inf"},
        {-std::numeric_limits<double>::infinity(), "-.inf"},
        {std::nan(""), ".nan"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(yaml_float_text(value), text);
        EXPECT_EQ(write_yaml(ordered_json{{"v", value}}), "v: " + text + "\n");
    }
}

TEST(YamlWriter, ValuesYamlCannotHoldAreRefused) {
    // The JSON library can hold raw bytes, but the writer has no YAML form for them and throws
    // instead of writing something else.
    const ordered_json document = {{"blob", ordered_json::binary({1, 2, 3})}};
    EXPECT_THROW(write_yaml(document), YamlWriteError);
}

// libyaml refuses a text that is not UTF-8 as it refuses when out of memory; the failure names which. Only a
// scrub can bring such a text here (the writer reads every text as UTF-8 first): a mask that is no UTF-8.
TEST(YamlWriter, ATextThatIsNotUtf8IsRefusedNamingWhy) {
    // The mask is the single byte 0xE9, which opens a three-byte UTF-8 sequence that never
    // continues.
    const auto redactor = std::make_shared<infrastructure::Redactor>(
        std::vector<infrastructure::SecretForm>{{"secret", "\xE9"}});
    infrastructure::register_redactor(redactor);
    std::string failure;
    try {
        // Scrubbing turns "VT4-secret" into "VT4-" plus the bad byte, 5 bytes in all with the
        // fault in the last, hence "byte 5 of 5".
        write_yaml(ordered_json{{"Serial", "VT4-secret"}});
    } catch (const YamlWriteError& error) {
        failure = error.what();
    }
    // The redactor is process-wide, so it is removed before the check; left in place it would
    // alter the output of later tests. If nothing was thrown, the failure text is still empty and
    // the comparison below fails.
    infrastructure::unregister_redactor(redactor.get());
    EXPECT_EQ(failure, "cannot write YAML: a text is not valid UTF-8 (byte 5 of 5)");
}

// Texts around every implicit type of YAML 1.1 and every quoting rule of the emitter.
std::vector<std::string> tricky_texts() {
    // clang-format off
    std::vector<std::string> texts = {
        "yes", "Yes", "NO", "yEs", "y", "n", "on", "OFF", "true", "False", "~", "null", "Null", "", "None",
        "0", "007", "008", "0b101", "0x1F", "0x_", "1_000", "+1", "-1", "+", "-", "---", "...", ".",
        "1.5", "1.", ".5", "1e5", "1.0e5", "1.0e+5", ".inf", "-.Inf", ".nan", "nan", "1:30", "1:60",
        "1:30.5", "0000:03:00.0", "0000:63:00.0", "0000:af:00.0", "0000:03:00.10", "2024-05-01",
        "2024-13-45", "2024-05-01T10:20:30Z", "2024-05-01 10:20:30.5 +02:00", "<<", "=", "!", "&a", "*a",
        "%x", "@x", "`x", "? x", "?x", ":", "a:", "a: b", "a:b", "#", "a #b", "a#b", " lead", "trail ",
        " ", "\t", "a\tb", "a\x1bz", "a\x07z", "a\rz", "a\r\nz", "line1\nline2", "  indented\nsecond",
        "x\n", "\n", "\n\nx\n\n", "ünïcode", "日本語", "smile 😀", "😀 ", "\x01😀", "k\n😀", "\uE000😀",
        "a\U0010FFFFz", "a\xc2\x85z", "a\u2028z", "a\ufeffz",
        "a\x7fz", "a\xc2\x80z", "\xc2\xa0", "it's", "'quoted'", "\"dq\"", "[a]", "{a}", "a,b", "|", ">x",
        "- x", "-x", "a\\b", "24.04", "7.0", "123456", "SN2334X12345", "4.9.2-14-g1", "{}", "[]"};
    // clang-format on
    texts.push_back(std::string("a\0z", 3));
    // Harmless as a value, but as a key it is long enough to need the explicit "? " form.
    texts.push_back(std::string(200, 'a'));
    return texts;
}

// Every awkward text is used both as a list item and as a key, because the quoting and layout
// rules differ between the two. The index stored under each key ties it to its own value.
ordered_json tricky_document() {
    ordered_json document;
    ordered_json as_keys = ordered_json::object();
    int index = 0;
    for (const auto& text : tricky_texts()) as_keys[text] = index++;
    document["texts"] = tricky_texts();
    document["as_keys"] = as_keys;
    document["numbers"] = {0, -1, 123456789012, 1.5, 0.1, 1e16, 1e-5, 1.5e-7, 1e300, true, false, nullptr};
    // Covers empty containers inside other containers, lists directly within lists, mappings
    // within lists, and keys that are too long or span lines.
    document["nested"] = {{"a", ordered_json::object()},
                          {"b", ordered_json::array()},
                          {"c", {ordered_json::array(), ordered_json::object()}},
                          {"d", {{{"x", 1}, {"y", {1, {{"z", nullptr}}}}}, {1, {2, 3}}}},
                          {std::string(150, 'k'), "long key"},
                          {"k\nl", "multi-line key"}};
    return document;
}

// Output of a Python snippet run on `input`; skipped (failed under CI) when Python's YAML module is
// missing.
class YamlReference : public ::testing::Test {
  protected:
    // The probe asks for CSafeDumper, which exists only when Python's yaml module was built with
    // libyaml. Both FAIL and GTEST_SKIP in SetUp keep the test body from running, so the tests can
    // rely on Python being usable.
    void SetUp() override {
        if (core::run_command("/usr/bin/python3 -c 'import yaml; yaml.CSafeDumper'").status == 0) return;
        const char* ci = std::getenv("CI");
        if (ci != nullptr && std::string(ci) == "true") {
            FAIL() << "/usr/bin/python3 with the yaml module (python3-yaml) is needed for this test";
        }
        GTEST_SKIP() << "/usr/bin/python3 lacks the yaml module (python3-yaml): no YAML 1.1 reader to check";
    }

    // The input goes through a file redirected to standard input, so only the script and the path
    // need shell quoting. Binary mode keeps the bytes unchanged. A failed run is recorded but the
    // output is still returned, as a fatal assertion cannot be used in a function that returns a
    // value.
    std::string run_python(const std::string& script, const std::string& input) {
        const auto path = dir_.path() / "input";
        std::ofstream(path, std::ios::binary) << input;
        const auto result = core::run_command("/usr/bin/python3 -c " + core::shell_quote(script) + " < " +
                                              core::shell_quote(path.string()));
        EXPECT_EQ(result.status, 0) << result.output;
        return result.output;
    }

    kora_installer::testing::TempDir dir_;
};

TEST_F(YamlReference, AYaml11ReaderReadsTheDocumentBack) {
    const ordered_json document = tricky_document();
    const std::string read_back = run_python(
        "import yaml,json,sys; print(json.dumps(yaml.safe_load(sys.stdin)))", write_yaml(document));
    // Comparing parsed values checks types as well as texts: a "yes" that came back as true would
    // differ. Ordered objects also compare by position, so the member order has to survive.
    EXPECT_EQ(ordered_json::parse(read_back), document) << read_back;
}

// Python's writer on libyaml, which the documents follow in all but one thing: it escapes the characters
// above U+FFFF, which the documents write as they are (checked on their own above).
TEST_F(YamlReference, TextMatchesTheYaml11WriterTheDocumentsFollow) {
    ordered_json document = tricky_document();
    const auto astral = [](const std::string& text) {
        return std::ranges::any_of(core::to_code_points(text), [](char32_t c) { return c > 0xFFFF; });
    };
    // get_ref gives access to the stored array itself, so the items are removed from the document
    // and not from a copy.
    std::erase_if(document["texts"].get_ref<ordered_json::array_t&>(),
                  [&](const ordered_json& text) { return astral(text.get<std::string>()); });
    for (auto it = document["as_keys"].begin(); it != document["as_keys"].end();)
        it = astral(it.key()) ? document["as_keys"].erase(it) : std::next(it);
    // width=-1 turns off line folding, sort_keys=False keeps the insertion order, and
    // allow_unicode=True leaves non-ASCII text unescaped. stdout.write is used because print would
    // add a newline and break the exact comparison.
    const std::string reference = run_python(
        "import yaml,json,sys; sys.stdout.write(yaml.dump(json.load(sys.stdin), Dumper=yaml.CSafeDumper, "
        "default_flow_style=False, allow_unicode=True, sort_keys=False, width=-1))",
        document.dump());
    EXPECT_EQ(write_yaml(document), reference);
}

}  // namespace
}  // namespace kora_installer::utils::output
