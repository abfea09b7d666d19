#include "kora_installer/cli/option_checks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kora_installer::cli {
namespace {

TEST(HostInfoStandalone, OnlyTheExportOptionMayAccompanyIt) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"--show-kora-host-info", false},
        {"--export-yaml", false},
        {"--export-yaml=/tmp/out", false},
        {"/tmp/out", false},
        {"", false},
        {"-v", true},
        {"--pldm", true},
        {"--export-yaml-x", true},
        {"--show-kora-h", true},
        {"--show-kora-host-info=1", false},
        {"-", true},
    };
    for (const auto& [argument, offends] : cases)
        EXPECT_EQ(offends_host_info_standalone(argument), offends) << argument;
}

}  // namespace
}  // namespace kora_installer::cli
