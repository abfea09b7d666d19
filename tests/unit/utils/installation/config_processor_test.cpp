/*
 * Checks how a user's config file, in YAML or in a shell-like text form, becomes one config file
 * per card. The first tests call the two converters directly and compare the whole rendered text,
 * so order, blank lines and quoting are part of the contract. The later ones go through
 * generate_device_cfg, which picks the converter by file extension, writes a file named after the
 * card's channel and records its path on the card. The output directory is process-wide state,
 * which the fixture points at its own temporary directory.
 */
#include "kora_installer/utils/installation/config_processor.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "kora_installer/utils/core/exit_request.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "support/captured_stdout.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace kora_installer::utils::installation {
namespace {

using testing::CapturedStdout;
using testing::read_file;
using testing::TempDir;

// Parses with YAML 1.1 rules first, then renders for one channel. A test that names no channel
// gets tbus0, so entries for other channels in its document must not show up.
std::string render_yaml(const std::string& document, const std::string& tbus = "tbus0") {
    return _generate_ini_content_from_yaml(*core::load_yaml11(document), tbus);
}

// The YAML 1.1 type decides the text. 0755 is octal, 7*64 + 5*8 + 5 = 493; 1:30 is base 60, 1*60 +
// 30 = 90; -0_12 is octal 12 with a minus, so -10. The 20 hex digits of HUGE need 80 bits, so
// integers must not be cut to 64. Strings get double quotes unless they already begin and end with
// them: '"yes"' stays as it is, while '"open' is wrapped, and inner quotes are not escaped.
TEST(YamlConfigForm, VariableValuesAreWrittenByTheirYaml11Type) {
    const struct {
        const char* entry;
        const char* line;
    } cases[] = {
        {"MODE: yes", "MODE=True"},
        {"MODE: \"yes\"", "MODE=\"yes\""},
        {"MODE: '\"yes\"'", "MODE=\"yes\""},
        {"MODE: Off", "MODE=False"},
        {"COUNT: 3", "COUNT=3"},
        {"PERM: 0755", "PERM=493"},
        {"MASK: 0x1F", "MASK=31"},
        {"BITS: 0b1_01", "BITS=5"},
        {"SIXTY: 1:30", "SIXTY=90"},
        {"HUGE: 0xFFFFFFFFFFFFFFFFFFFF", "HUGE=1208925819614629174706175"},
        {"NEG: -0_12", "NEG=-10"},
        {"DELAY: 1.5", "DELAY=1.5"},
        {"WHOLE: 2.", "WHOLE=2.0"},
        {"BIG: 1.0e+20", "BIG=1e+20"},
        {"INF: -.inf", "INF=-inf"},
        {"EMPTY:", "EMPTY=None"},
        {"TILDE: ~", "TILDE=None"},
        {"EMPTY: \"\"", "EMPTY=\"\""},
        {"DAY: 2024-05-01", "DAY=2024-05-01"},
        {"AT: 2024-05-01 7:08:09.5 -5", "AT=2024-05-01 07:08:09.500000-05:00"},
        {"NOTE: say \"hi\"", "NOTE=\"say \"hi\"\""},
        {"NOTE: '\"open'", "NOTE=\"\"open\""},
        {"VERSION: 1.2.3", "VERSION=\"1.2.3\""},
        {"7: seven", "7=\"seven\""},
        {"on: x", "True=\"x\""},
        {"TAGGED: !!str 12", "TAGGED=\"12\""},
        {"TAGGED: !!int \"12\"", "TAGGED=12"},
    };
    for (const auto& c : cases) {
        // The entry is the only content, so the expected text is just its line and a newline, with
        // no blank line for a methods part.
        EXPECT_EQ(render_yaml(std::string("global_configs:\n  variables:\n    ") + c.entry + "\n"),
                  std::string(c.line) + "\n")
            << c.entry;
    }
}

// An overridden variable keeps the position of the global one and takes the card's value, so MODE
// stays first; a name known only to the card, such as LABEL, goes to the end.
TEST(YamlConfigForm, CardEntriesOverrideGlobalOnesInPlace) {
    const std::string document = R"(global_configs:
  variables:
    MODE: fast
    RETRIES: 3
    VERBOSE: yes
  methods:
    before_install:
      command: |
        echo preparing
        sleep 2
tbus:
  tbus1:
    variables:
      MODE: '"safe"'
      LABEL: card one
    methods:
      after_install:
        command: echo done
)";
    // One blank line parts variables from methods. Command lines are indented by four spaces, and
    // the last closing brace has no newline after it.
    EXPECT_EQ(render_yaml(document, "tbus1"),
              "MODE=\"safe\"\nRETRIES=3\nVERBOSE=True\nLABEL=\"card one\"\n\n"
              "before_install()\n{\n    echo preparing\n    sleep 2\n}\n"
              "after_install()\n{\n    echo done\n}");
    // tbus0 has no entry of its own here, which is allowed and leaves the global values alone.
    EXPECT_EQ(
        render_yaml(document, "tbus0"),
        "MODE=\"fast\"\nRETRIES=3\nVERBOSE=True\n\nbefore_install()\n{\n    echo preparing\n    sleep 2\n}");

    // A card's method replaces the global one as a whole: "a: {}" drops "command: one" and leaves
    // an empty body, yet keeps first place. In c the YAML escapes become real characters; blanks
    // and the carriage return at line ends go, leading blanks stay behind the added indent, and an
    // empty line becomes four spaces.
    const std::string replaced = R"(global_configs:
  methods:
    a: {command: one}
    b: {command: two}
tbus:
  tbus0:
    methods:
      a: {}
      c: {command: "x  \t\n\n  indented\r\nlast"}
)";
    // Without variables the text still starts with the newline that would have parted them from
    // the methods.
    EXPECT_EQ(render_yaml(replaced),
              "\na()\n{\n}\nb()\n{\n    two\n}\nc()\n{\n    x\n    \n      indented\n    last\n}");
}

TEST(YamlConfigForm, EmptyAndMergedDocuments) {
    EXPECT_EQ(render_yaml("other: 1\n"), "");
    // A global_configs that is no mapping counts as absent instead of failing, and the tbus3 entry
    // does not concern tbus0.
    EXPECT_EQ(render_yaml("global_configs: 5\ntbus: {tbus3: {variables: {A: 1}}}\n"), "");
    // Merge keys and aliases resolve as a safe reader does: merged entries first, the node's own win.
    EXPECT_EQ(render_yaml("base: &b {A: 1, B: 2}\nname: &n hello\n"
                          "global_configs:\n  variables:\n    <<: *b\n    B: 3\n    C: *n\n"),
              "A=1\nB=3\nC=\"hello\"\n");
}

// A key that is present but null is refused where a missing key is fine: "tbus0:" without a value
// throws, while a document without tbus0 renders. Likewise a method may lack a command, but a null
// or numeric command throws.
TEST(YamlConfigForm, MalformedStructuresAreRefused) {
    const char* documents[] = {
        "",
        "- a\n",
        "tbus: [tbus0]\n",
        "tbus:\n  tbus0:\n",
        "global_configs:\n  variables:\n",
        "tbus:\n  tbus0:\n    methods: [a]\n",
        "global_configs:\n  methods:\n    a: echo\n",
        "global_configs:\n  methods:\n    a:\n      command:\n",
        "global_configs:\n  methods:\n    a:\n      command: 5\n",
        "global_configs:\n  variables:\n    A: [1, 2]\n",
    };
    for (const char* document : documents) EXPECT_THROW(render_yaml(document), ConfigError) << document;
}

TEST(LegacyConfigForm, CardOverridesAndTheCopyOfTheFile) {
    TempDir dir;
    const auto path = (dir.path() / "settings.cfg").string();
    // The prefix is the channel in upper case plus an underscore. TBUS1_MODE becomes MODE at the
    // top, and both TBUS1_MODE and the plain MODE line leave the copy below. The function stays in
    // the copy because the generated after_install only calls it by its prefixed name.
    std::ofstream(path) << "MODE=\"fast\"\nRETRIES=3\nTBUS1_MODE=\"safe\"\nTBUS1_after_install()\n{\n"
                           "    echo card one\n}\n";
    EXPECT_EQ(_legacy_config_processor(path, "tbus1"),
              "MODE=\"safe\"\nafter_install()\n{\n    TBUS1_after_install\n}\n\n# ORIGINAL-CONFIG-CONTENT\n\n"
              "RETRIES=3\nTBUS1_after_install()\n{\n    echo card one\n}");
    // For a channel without overrides nothing is lifted out, and lines for other channels are
    // copied like any text.
    EXPECT_EQ(_legacy_config_processor(path, "tbus0"),
              "\n# ORIGINAL-CONFIG-CONTENT\n\nMODE=\"fast\"\nRETRIES=3\nTBUS1_MODE=\"safe\"\n"
              "TBUS1_after_install()\n{\n    echo card one\n}");

    // Edge cases of the line match: of two TBUS0_MODE lines the first value, a, is used and both
    // leave the copy. Only an unindented MODE= line is dropped, so "  MODE=fast" and MODE_X stay.
    // Lower case, a blank before "=", TBUS10_ and a one-line function are no overrides. With
    // nothing after the prefix, TBUS0_ keeps its full name.
    std::ofstream(path) << "TBUS0_MODE=a\r\nTBUS0_MODE=b\nMODE=fast\n  MODE=fast\nMODE_X=1\ntbus0_A=1\n"
                           "TBUS0_B = 2\nTBUS10_C=1\nTBUS0_setup() { A=1; }\nTBUS0_LABEL=  \"two words\" \n"
                           "TBUS0_=5\n";
    EXPECT_EQ(_legacy_config_processor(path, "tbus0"),
              "MODE=a\nLABEL=\"two words\"\nTBUS0_=5\n\n# ORIGINAL-CONFIG-CONTENT\n\n  MODE=fast\nMODE_X=1\n"
              "tbus0_A=1\nTBUS0_B = 2\nTBUS10_C=1\nTBUS0_setup() { A=1; }");
}

// The end of the run arrives as a thrown request carrying the status, so the test process survives
// and can check it.
TEST(LegacyConfigForm, MissingFileEndsTheRunWithStatusOne) {
    CapturedStdout out;
    try {
        _legacy_config_processor("/nonexistent/x.cfg", "tbus0");
        FAIL() << "no exit";
    } catch (const core::ExitRequest& request) {
        EXPECT_EQ(request.status, 1);
    }
    EXPECT_EQ(out.text(), "ERROR: File '/nonexistent/x.cfg' not found.\n");
}

class DeviceConfigFiles : public ::testing::Test {
  protected:
    DeviceConfigFiles() { set_device_config_dir_for_tests(dir.path().string()); }
    // Runs before dir is destroyed, so the setting never names a directory that is already gone.
    ~DeviceConfigFiles() override { set_device_config_dir_for_tests("/tmp"); }

    device::VTDevicePtr card(const std::string& address, std::optional<std::string> tbus) {
        auto device = std::make_shared<device::VTDevice>(address, "vt3");
        device->set_tbus_device(std::move(tbus));
        return device;
    }
    // The extension in the name matters, since it selects the converter.
    std::string user_file(const std::string& name, const std::string& text) {
        const auto path = (dir.path() / name).string();
        std::ofstream(path) << text;
        return path;
    }
    std::filesystem::path out(const std::string& tbus) { return dir.path() / (tbus + "-vt.cfg"); }

    TempDir dir;
};

TEST_F(DeviceConfigFiles, EachCardGetsItsOwnPrivateFileAndCardsWithoutChannelAreSkipped) {
    // The upper-case extension must still select the YAML form.
    const auto path = user_file("Settings.YML",
                                "global_configs: {variables: {A: 1}}\ntbus: {tbus3: {variables: {B: x}}}\n");
    // The card without a channel sits in the middle to show that it is reported and the loop goes
    // on to the third.
    const device::VTDeviceList cards{card("0000:03:00.0", "tbus0"), card("0000:04:00.0", std::nullopt),
                                     card("0000:05:00.0", "tbus3")};
    CapturedStdout captured;
    generate_device_cfg(cards, path);
    EXPECT_EQ(captured.text(), "ERROR: Device 0000:04:00.0 is missing a 'tbus_device' attribute.\n");
    EXPECT_EQ(read_file(out("tbus0")), "A=1\n");
    EXPECT_EQ(read_file(out("tbus3")), "A=1\nB=\"x\"\n");
    EXPECT_EQ(cards[0]->device_config_file(), out("tbus0").string());
    EXPECT_EQ(cards[1]->device_config_file(), std::nullopt);
    EXPECT_EQ(cards[2]->device_config_file(), out("tbus3").string());
    struct stat status {};
    ASSERT_EQ(::stat(out("tbus0").c_str(), &status), 0);
    // The mask keeps the special bits as well, so the mode must be exactly read and write for the
    // owner.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

// Replacing the entry itself keeps a link's target untouched and leaves no tail of a longer
// earlier text.
TEST_F(DeviceConfigFiles, WhatStoodAtThePathIsReplacedNeverWrittenThrough) {
    const auto victim = dir.path() / "victim";
    std::ofstream(victim) << "keep me";
    std::filesystem::create_symlink(victim, out("tbus0"));
    std::ofstream(out("tbus1")) << "a much longer text from an earlier run";
    const auto path = user_file("c.cfg", "A=1\n");
    generate_device_cfg({card("0000:03:00.0", "tbus0"), card("0000:04:00.0", "tbus1")}, path);
    EXPECT_EQ(read_file(victim), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(out("tbus0")));
    EXPECT_EQ(read_file(out("tbus0")), "\n# ORIGINAL-CONFIG-CONTENT\n\nA=1");
    EXPECT_EQ(read_file(out("tbus1")), "\n# ORIGINAL-CONFIG-CONTENT\n\nA=1");
}

TEST_F(DeviceConfigFiles, FailuresStopAtTheCardThatMeetsThem) {
    // The bad entry belongs to tbus1, so rendering for tbus0 succeeds and the first card keeps its
    // file when the second one throws.
    const auto yaml = user_file("c.yaml", "tbus: {tbus1: 5}\n");
    const auto first = card("0000:03:00.0", "tbus0");
    const auto second = card("0000:04:00.0", "tbus1");
    EXPECT_THROW(generate_device_cfg({first, second}, yaml), ConfigError);
    EXPECT_TRUE(first->device_config_file());
    EXPECT_FALSE(second->device_config_file());

    // A directory at the output path cannot be replaced by a file; the card must then not point to
    // a config that was never written.
    std::filesystem::create_directory(out("tbus2"));
    const auto blocked = card("0000:05:00.0", "tbus2");
    EXPECT_THROW(generate_device_cfg({blocked}, yaml), ConfigError);
    EXPECT_FALSE(blocked->device_config_file());

    const auto hostile = card("0000:06:00.0", "tbus0/../../etc/x");
    EXPECT_THROW(generate_device_cfg({hostile}, yaml), ConfigError);
    EXPECT_FALSE(hostile->device_config_file());
    // A syntax error has its own type, apart from ConfigError, and appears even without cards
    // because the document is read before them.
    EXPECT_THROW(generate_device_cfg({}, user_file("bad.yaml", "a: [")), core::YamlReadError);
}

TEST_F(DeviceConfigFiles, TheFormFollowsTheExtensionAlone) {
    // A name that only starts with a dot has no extension, and a dot in a directory name does not
    // count. None of these files is created, so the format is judged before any read.
    const struct {
        const char* path;
        const char* message;
    } refused[] = {
        {"/root/.cfg", "Unsupported configuration file format: "},
        {"conf.json", "Unsupported configuration file format: .json"},
        {"/etc/x.d/conf", "Unsupported configuration file format: "},
    };
    for (const auto& c : refused) {
        try {
            generate_device_cfg({card("0000:03:00.0", "tbus0")}, c.path);
            ADD_FAILURE() << c.path;
        } catch (const ConfigError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
    // No card, no read in the text form; the YAML form still reads its document.
    EXPECT_NO_THROW(generate_device_cfg({}, "/nonexistent/a.CFG"));
    // Only the last extension counts, in any letter case, so this is YAML and the missing file is
    // an error.
    EXPECT_THROW(generate_device_cfg({}, "/nonexistent/a.tar.Yaml"), ConfigError);
    EXPECT_FALSE(std::filesystem::exists(out("tbus0")));
}

}  // namespace
}  // namespace kora_installer::utils::installation
