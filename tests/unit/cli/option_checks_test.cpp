/*
 * Checks two rules on command lines through tables of inputs and expected verdicts: which words
 * may stand beside the host info option, and which texts count as a BMC host. The first calls its
 * predicate on single words, the second runs the whole option check on a filled-in Args.
 */
#include "kora_installer/cli/option_checks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kora_installer::cli {
namespace {

TEST(HostInfoStandalone, OnlyTheExportOptionMayAccompanyIt) {
    // Words without a leading dash pass as possible values. Option names must match in full, so
    // "--show-kora-h" and "--export-yaml-x" offend.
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

TEST(OutOfBandChecks, TheBmcTargetIsAHostNameOrAnAddress) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"bmc-1.lab.example", true},
        {"10.0.0.5", true},
        {"[fe80::1]", true},
        {"BMC", true},
        {"", false},
        {"fe80::1", false},
        {"[fe80::1]:443", false},
        {"10.0.0.5/x", false},
        {"-bmc", false},
        {"a..b", false},
        {"bmc name", false},
        {"bmc\nx", false},
    };
    for (const auto& [host, accepted] : cases) {
        // The other arguments are filled in so that the host alone decides the result. An IPv6
        // address needs its brackets and takes no port.
        Args args;
        args.dpu_bmc.emplace().emplace_back(host);
        args.bmc_password.emplace(1, 'p');
        args.show_running_fw = true;
        const auto result = check_options(args, {});
        EXPECT_EQ(!result.failure, accepted) << host;
        if (!accepted) {
            // Ends the test before an empty failure is dereferenced below.
            ASSERT_TRUE(result.failure) << host;
            EXPECT_EQ(result.failure->kind, CheckFailureKind::kUsageError);
            EXPECT_NE(result.failure->message.find("--dpu-bmc must be a host name"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace kora_installer::cli
