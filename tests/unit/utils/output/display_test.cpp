#include "kora_installer/utils/output/display.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kora_installer::utils::output {
namespace {

using Text = std::optional<std::string>;

TEST(ColorIfMatch, ColoursTheActualValueByMatchAndMode) {
    struct Case {
        Text target;
        Text actual;
        CellColoring coloring;
        Text cell;
    };
    const std::string green = "\x1b[42m", yellow = "\x1b[43m", red = "\x1b[41m", reset = "\x1b[0m";
    const std::vector<Case> cases = {
        {"1.2", "1.2.3", {}, green + "1.2.3" + reset},
        {"1.2.3", "1.2", {}, green + "1.2" + reset},
        {"1.2.3", "1.2.3", {.is_pending = true}, yellow + "1.2.3" + reset},
        {"1.2.3", "1.2.3", {.is_pending = true, .runtime_mode = true}, green + "1.2.3" + reset},
        {"1.2.3", "1.2.3", {.highlight_mismatch = true}, green + "1.2.3" + reset},
        {"N/A", "N/A", {.is_pending = true}, yellow + "N/A" + reset},
        {"1.2.3", "N/A", {}, "N/A"},
        {"1.2.3", "N/A", {.highlight_mismatch = true}, red + "N/A" + reset},
        {"1.2", "11.2", {}, "11.2"},
        {std::nullopt, "1.2.3", {}, "1.2.3"},
        {"1.2.3", std::nullopt, {.highlight_mismatch = true}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.value_or("None") + " / " + c.actual.value_or("None"));
        EXPECT_EQ(color_if_match(c.target, c.actual, c.coloring), c.cell);
    }
}

TEST(ComponentDisplayNames, InReportOrderWithAnUpperCaseFallback) {
    std::vector<std::string> keys;
    for (const auto& [key, name] : COMPONENT_DISPLAY_NAMES) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"atf", "uefi", "nic", "bmc", "cec"}));
    EXPECT_EQ(component_display_name("nic"), "NIC_FW");
    EXPECT_EQ(component_display_name("soc"), "SOC");
}

}  // namespace
}  // namespace kora_installer::utils::output
