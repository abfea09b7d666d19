#include "kora_installer/utils/core/utils.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kora_installer/utils/core.hpp"
#include "kora_installer/utils/core/regex.hpp"
#include "support/fake_tools.hpp"

namespace kora_installer::utils::core {
namespace {

using Version = std::optional<std::string>;

TEST(FormatValue, AbsentIsNotAvailableAndEverythingElseItsText) {
    EXPECT_EQ(format_value(std::nullopt), "N/A");
    EXPECT_EQ(format_value(std::optional<std::string>{}), "N/A");
    EXPECT_EQ(format_value(std::optional<int>{}), "N/A");
    EXPECT_EQ(format_value(static_cast<const char*>(nullptr)), "N/A");
    EXPECT_EQ(format_value(std::optional<std::string>{""}), "");
    EXPECT_EQ(format_value(std::string("24.10")), "24.10");
    EXPECT_EQ(format_value("N/A"), "N/A");
    EXPECT_EQ(format_value(std::string_view("x y")), "x y");
    EXPECT_EQ(format_value(0), "0");
    EXPECT_EQ(format_value(std::optional<int>{-7}), "-7");
    EXPECT_EQ(format_value(std::int64_t{5368709120}), "5368709120");
    EXPECT_EQ(format_value(std::uint64_t{18446744073709551615ULL}), "18446744073709551615");
    EXPECT_EQ(format_value(true), "True");
    EXPECT_EQ(format_value(false), "False");
    EXPECT_EQ(format_value(1.0), "1.0");
    EXPECT_EQ(format_value(120.5), "120.5");
}

struct MatchCase {
    Version target;
    Version actual;
    bool expected;
};

TEST(IsVersionMatch, Cases) {
    const std::vector<MatchCase> cases = {
        {"1.2.3", "1.2.3", true},
        {"N/A", "N/A", true},
        {"1.2", "1.2.3", true},
        {"1.2.3", "1.2", true},
        {"4.5", "4.5_n02", true},
        {"7.1-2", "VT-7.1-2", true},
        {"24.35.1000", "24.35.1000 (VT_0000000001)", true},
        {"24.35.1000", "24.35.2000", false},
        // Containment never splits a number: a wrong firmware must not pass for the target.
        {"1.2", "11.2.3", false},
        {"11.2.3", "1.2", false},
        {"24.35.1", "24.35.1000", false},
        // A later occurrence may stand apart even when the first does not.
        {"1.2", "11.2 / 1.2", true},
        // Case and blanks count.
        {"v1.2", "V1.2", false},
        {"1.2 ", "1.2", true},
        // An empty text names no version.
        {"", "1.2.3", false},
        {"1.2.3", "", false},
        {"", "", false},
        {std::nullopt, "1.2.3", false},
        {"1.2.3", std::nullopt, false},
        {std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_version_match(c.target, c.actual), c.expected)
            << "target " << c.target.value_or("<absent>") << ", actual " << c.actual.value_or("<absent>");
    }
}

TEST(ParseVersionBase, ReadsUpToThreeNumbersBeforeTheSuffix) {
    EXPECT_EQ(parse_version_base("4.9.2-xxx"), (VersionBase{4, 9, 2}));
    EXPECT_EQ(parse_version_base("4.9"), (VersionBase{4, 9, 0}));
    EXPECT_EQ(parse_version_base("4"), (VersionBase{4, 0, 0}));
    EXPECT_EQ(parse_version_base("4.9.2.7"), (VersionBase{4, 9, 2}));
    EXPECT_EQ(parse_version_base(" 4 . 10 .1"), (VersionBase{4, 10, 1}));
    for (const char* bad : {"", "v4.9.2", "4..2", "4.9.x", "-4.9", "99999999999999999999"})
        EXPECT_THROW(parse_version_base(bad), std::invalid_argument) << bad;
}

TEST(HasLimitedMisocSupport, AtOrBelowTheBoundOnly) {
    for (const char* limited : {"4.9.2", "4.9.1-15", "4.9", "3.99.99"})
        EXPECT_TRUE(has_limited_misoc_support(std::string(limited))) << limited;
    for (const char* full : {"4.9.3", "4.10.0", "5.0", "", "N/A", "abc"})
        EXPECT_FALSE(has_limited_misoc_support(std::string(full))) << full;
    EXPECT_FALSE(has_limited_misoc_support(std::nullopt));
}

struct ProbeCase {
    std::string script;
    std::string expected;
};

TEST(GetTbusVersion, LastWordOfASuccessfulAnswer) {
    const std::vector<ProbeCase> cases = {
        {"echo 'tbus version 3.1.4'", "3.1.4"},
        {"printf '  tbus\\n  2.0-7 \\n\\n'", "2.0-7"},
        {"printf ' \\n\\t\\n'", "Unknown"},
        {"echo 'tbus 3.1.4'; exit 2", "Unknown"},
        {"exit 0", "Unknown"},
    };
    for (const auto& c : cases) {
        testing::FakeTools tools;
        tools.add("tbus", c.script);
        EXPECT_EQ(get_tbus_version(), c.expected) << c.script;
        EXPECT_EQ(tools.calls(), "tbus --version\n");
    }
}

TEST(GetPdtVersion, FirstVersionOnALineThatMentionsPdt) {
    const std::vector<ProbeCase> cases = {
        {"echo 'pdt 4.26.1-3 build 7'", "4.26.1-3"},
        {"printf 'kernel 5.15.0\\nPDT Tools: 4.20.0\\n'", "4.20.0"},
        {"printf 'pdt service\\nmodule 1.2.3\\npdt-version 4.1.2\\n'", "4.1.2"},
        {"printf 'libpdt 1.2.3.4-5x\\n'", "1.2.3"},
        {"printf 'pdt\\n'", "Unknown"},
        {"echo 'pdt 4.26.1'; exit 1", "Unknown"},
    };
    for (const auto& c : cases) {
        testing::FakeTools tools;
        tools.add("pdt", c.script);
        EXPECT_EQ(get_pdt_version(), c.expected) << c.script;
        EXPECT_EQ(tools.calls(), "pdt version\n");
    }
}

TEST(VersionProbes, MissingToolsGiveUnknown) {
    testing::FakeTools tools(/*only_fakes=*/true);
    EXPECT_EQ(get_tbus_version(), "Unknown");
    EXPECT_EQ(get_pdt_version(), "Unknown");
}

TEST(RuntimeVersion, NameAndThreeNumbers) {
    EXPECT_TRUE(Regex(R"(\d+\.\d+\.\d+)").fullmatch(get_runtime_version())) << get_runtime_version();
    EXPECT_TRUE(get_runtime_name() == "g++" || get_runtime_name() == "clang++") << get_runtime_name();
}

}  // namespace
}  // namespace kora_installer::utils::core
