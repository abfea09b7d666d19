#include "kora_installer/utils/output/python_value_text.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "kora_installer/utils/core/commands.hpp"
#include "support/temp_dir.hpp"

namespace kora_installer::utils::output {
namespace {

using nlohmann::ordered_json;

// Values whose text forms differ between languages: truth values, null, floats that are whole or tiny
// or huge, integers beyond 63 bits, texts with either quote, both, backslashes, control characters and
// characters outside the Basic Multilingual Plane, members in an order no sorting would give.
const char* const kDocument = R"({
  "zeta": "plain \u00e9 text",
  "flags": [true, false, null],
  "numbers": [1, -7, 1.0, 2.5, 1e-05, 1e16, 0.1, 18446744073709551615],
  "quotes": ["it's", "say \"hi\"", "it's \"both\"", "back\\slash"],
  "controls": "tab\there\nnew \u001b[2J \u007f \u0085",
  "nested": {"b": {"x": [1, {"y": null}]}, "a": [], "c": {}},
  "astral": "\ud83d\ude00 grin",
  "empty": "",
  "float": 3.14159
})";

// What Python prints for each member's str() and for json.dumps(document, indent=4), one line per
// member's str() (newlines spelled as \n by repr() on the Python side to keep one line each), then the
// dump.
std::string python_reference(const std::string& document) {
    kora_installer::testing::TempDir dir;
    const auto path = dir.path() / "document.json";
    std::ofstream(path, std::ios::binary) << document;
    const auto result = core::run_command("/usr/bin/python3 -c " +
                                          core::shell_quote("import json,sys; d=json.load(sys.stdin)\n"
                                                            "for v in d.values(): print(repr(str(v)))\n"
                                                            "print(json.dumps(d, indent=4))") +
                                          " < " + core::shell_quote(path.string()));
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
}

TEST(PythonValueText, TextFormsAndRawDumpMatchPython) {
    const ordered_json document = ordered_json::parse(kDocument);
    std::string ours;
    for (const auto& member : document.items()) {
        // Python's repr() of the str() result, so each member stays on one line for the comparison.
        ours += value_repr(ordered_json(value_text(member.value()))) + "\n";
    }
    ours += indented_json_text(document) + "\n";
    EXPECT_EQ(ours, python_reference(kDocument));
}

TEST(PythonValueText, TopLevelTextsStayAsTheyAre) {
    EXPECT_EQ(value_text("a 'quoted' \x1b text"), "a 'quoted' \x1b text");
    EXPECT_EQ(value_text(1.0), "1.0");
    EXPECT_EQ(value_text(nullptr), "None");
    EXPECT_EQ(value_text(ordered_json::parse(R"({"k": ["x", 1]})")), "{'k': ['x', 1]}");
    EXPECT_EQ(indented_json_text(ordered_json::object()), "{}");
}

}  // namespace
}  // namespace kora_installer::utils::output
