/*
 * Checks the helpers that prepare version cells for reports: the colouring of a version against
 * its target, the display names of the components, and the version lists of a card for each
 * firmware state. Each test compares returned values only and shares no state with the others.
 */
#include "kora_installer/utils/output/display.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kora_installer/utils/device/vt_device.hpp"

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
    // Two versions match when either is a prefix of the other, so 1.2 and 1.2.3 match both ways
    // round, but 11.2 does not match 1.2 although it contains it. A match is green, or yellow when
    // is_pending is set without runtime_mode. A mismatch stays plain unless highlight_mismatch
    // makes it red, and an absent actual value stays absent even then.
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
    // A key without an entry is upper-cased, whereas the known key nic gets its listed name,
    // NIC_FW.
    EXPECT_EQ(component_display_name("soc"), "SOC");
}

TEST(GetFormattedVersions, FiveKeysPerStateWhateverTheCardTypeHas) {
    using device::FirmwareComponent;
    using device::FirmwareState;
    device::VTDevice card("0000:03:00.0", "vt4");
    card.firmware.set_version(FirmwareComponent::NIC, FirmwareState::PRE_RUNNING, "40.1");
    card.firmware.set_version(FirmwareComponent::NIC, FirmwareState::POST_PENDING, "40.2");
    // Stored on the card, yet the atf entry is expected to stay N/A, so the card type decides
    // which stored versions are reported.
    card.firmware.set_version(FirmwareComponent::ATF, FirmwareState::PRE_RUNNING, "ignored: VT4 has no ATF");
    const auto versions = get_formatted_versions(card);
    // Turned into a list of pairs so that the comparison covers the order of the keys as well as
    // their values.
    const auto as_pairs = [](const FormattedVersions& state) {
        return std::vector<std::pair<std::string, std::string>>(state.begin(), state.end());
    };
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    const auto only_nic = [](const std::string& nic) {
        return Pairs{{"atf", "N/A"}, {"uefi", "N/A"}, {"nic", nic}, {"bmc", "N/A"}, {"cec", "N/A"}};
    };
    EXPECT_EQ(as_pairs(versions.pre_running), only_nic("40.1"));
    EXPECT_EQ(as_pairs(versions.pre_pending), only_nic("N/A"));
    EXPECT_EQ(as_pairs(versions.post_running), only_nic("N/A"));
    EXPECT_EQ(as_pairs(versions.post_pending), only_nic("40.2"));
    // Asking for a single state has to agree with the matching member of the full result.
    EXPECT_EQ(as_pairs(get_formatted_versions(card, FirmwareState::POST_PENDING)), only_nic("40.2"));
}

}  // namespace
}  // namespace kora_installer::utils::output
