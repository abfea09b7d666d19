/*
 * Prints small lists of per-target records through the report functions and compares the captured
 * standard output with the expected text. The first test pins a whole summary character by
 * character, while the other two check a leading block and selected fragments, so the layout
 * outside those can change without failing them. Each test creates its capture before the first
 * print, since earlier output would not be caught.
 */
#include "kora_installer/cli/redfish_reports.hpp"

#include <gtest/gtest.h>

#include "support/captured_stdout.hpp"

namespace kora_installer::cli {
namespace {

TEST(RedfishReports, SummaryCountsEveryRequestedTarget) {
    testing::CapturedStdout out;
    // Target c has an empty error, so its reason comes from the boot progress; d has neither and
    // reads "unknown error". A missing status counts as failed, which gives 1 + 1 + 2 = 4.
    _print_redfish_summary(
        {{{"dpu_bmc", "a"}, {"status", "success"}},
         {{"dpu_bmc", "b"}, {"status", "skipped"}},
         {{"dpu_bmc", "c"}, {"status", "failed"}, {"error", ""}, {"last_boot_progress", "OSBootStarted"}},
         {{"dpu_bmc", "d"}}},
        "PLDM staging");
    const std::string rule(80, '=');
    EXPECT_EQ(out.text(),
              "\n" + rule + "\nBMC OOB PLDM STAGING SUMMARY REPORT\n" + rule +
                  "\nTotal BMC targets: 4\n[V] Successfully staged: 1\n"
                  "[-] Already current (nothing to stage): 1\n[X] Failed: 2\n\n"
                  "The following BMC target(s) were staged \u2014 power-cycle to activate:\n      1. a\n\n"
                  "The following BMC target(s) were already current (nothing staged):\n      1. b\n\n"
                  "The following BMC target(s) did not complete successfully:\n"
                  "      1. c - OSBootStarted\n      2. d - unknown error\n\n" +
                  rule + "\n");
}

TEST(RedfishReports, IsoStatusLinesAndEmptyLists) {
    testing::CapturedStdout out;
    print_redfish_failed_targets({});
    print_redfish_results({{{"dpu_bmc", "h"}, {"status", "success"}, {"last_boot_progress", "OSRunning"}},
                           {{"dpu_bmc", "g"}, {"status", "failed"}, {"last_boot_progress", ""}}});
    const std::string text = out.text();
    // Finding the block at position 0 also proves that the empty failed list printed nothing
    // before it.
    EXPECT_EQ(
        text.rfind(
            "\nPost-operation status:\n  h: [V] success (last BootProgress: OSRunning)\n  g: [X] failed\n",
            0),
        0u)
        << text;
    EXPECT_NE(text.find("BMC OOB ISO INSTALL SUMMARY REPORT\n"), std::string::npos);
    EXPECT_NE(text.find("[V] Successful: 1\n"), std::string::npos);
}

TEST(RedfishReports, PreTableShowsRunningVersionsUnderTheOperationsPrefix) {
    testing::CapturedStdout out;
    print_redfish_pre_table({{{"dpu_bmc", "h"},
                              {"psid", ""},
                              {"fw_versions", {{"soc", {{"running", "S1"}}}, {"cec", {{"pending", "C2"}}}}}}},
                            "PLDM staging + ISO install");
    const std::string text = out.text();
    EXPECT_NE(text.find("Pre Upgrade SoC"), std::string::npos) << text;
    EXPECT_NE(text.find("\u2502 h          \u2502        \u2502 N/A          \u2502 N/A    \u2502 S1"),
              std::string::npos)
        << text;
    // C2 is only a pending version, so it must not pass for a running one.
    EXPECT_EQ(text.find("C2"), std::string::npos);
}

}  // namespace
}  // namespace kora_installer::cli
