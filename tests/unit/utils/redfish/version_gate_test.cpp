#include "kora_installer/utils/redfish/version_gate.hpp"

#include <gtest/gtest.h>

#include "kora_installer/utils/redfish/exceptions.hpp"

namespace kora_installer::utils::redfish {
namespace {

std::string refusal(const std::optional<std::string>& text) {
    try {
        parse_vt4_version(text);
    } catch (const VersionGateError& error) {
        return error.what();
    }
    return "accepted";
}

TEST(VersionGate, ParsesTheReportedForms) {
    const auto with_build = parse_vt4_version("VT4-26.04-3-9c2f1ab");
    EXPECT_EQ(with_build.tuple(), std::make_tuple(26LL, 4LL, 3LL));
    EXPECT_EQ(with_build.build, "9c2f1ab");
    EXPECT_EQ(with_build, parse_vt4_version("VT4-26.04-3"));
    EXPECT_EQ(with_build.text(), "VT4-26.04-3-9c2f1ab");

    const auto padded = parse_vt4_version(" VT4-26.04-3 ");
    EXPECT_EQ(padded.raw, " VT4-26.04-3 ");
    EXPECT_EQ(padded.build, "");
    EXPECT_EQ((VT4Version{26, 4, 3, "", ""}).text(), "VT4-26.4-3");
    EXPECT_LT(parse_vt4_version("VT4-26.04-9"), parse_vt4_version("VT4-26.10-0"));
}

TEST(VersionGate, RefusesWhatIsNotAVersion) {
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, "empty BMC FW version: None"},
        {"", "empty BMC FW version: ''"},
        {"   ", "unrecognized VT4 FW version: '   '"},
        {"vt4-26.04-3", "unrecognized VT4 FW version: 'vt4-26.04-3'"},
        {"VT4-26.04", "unrecognized VT4 FW version: 'VT4-26.04'"},
        {"VT4-26.04-3-", "unrecognized VT4 FW version: 'VT4-26.04-3-'"},
        {"26.04-3", "unrecognized VT4 FW version: '26.04-3'"},
        {"VT4-26.04-3-a\nb", "unrecognized VT4 FW version: 'VT4-26.04-3-a\\nb'"},
        {"VT4-99999999999999999999.1-1", "unrecognized VT4 FW version: 'VT4-99999999999999999999.1-1'"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(refusal(text), message) << text.value_or("None");
}

TEST(VersionGate, MinimumGate) {
    EXPECT_EQ(parse_threshold("26.04-3"), parse_threshold("VT4-26.04-3"));
    EXPECT_EQ(parse_threshold("26.04-3").raw, "VT4-26.04-3");
    for (const auto* passing : {"VT4-26.04-3", "VT4-26.04-3-9c2f1ab", "VT4-26.10-0", "VT4-27.01-1"})
        EXPECT_NO_THROW(require_min_bmc_version(passing, MIN_BMC_VERSION)) << passing;
    try {
        require_min_bmc_version("VT4-26.04-2", "26.04-3");
        FAIL() << "an older BMC passed";
    } catch (const VersionGateError& error) {
        EXPECT_STREQ(error.what(),
                     "BMC FW 'VT4-26.04-2' is below required minimum '26.04-3'; Boot Source Override and "
                     "ZorvexChassis.Reset require VT4-26.04-3+");
    }
    EXPECT_THROW(require_min_bmc_version("VT4-26.04-3", "26.04"), VersionGateError);
}

}  // namespace
}  // namespace kora_installer::utils::redfish
