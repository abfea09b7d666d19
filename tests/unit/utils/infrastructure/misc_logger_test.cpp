#include "kora_installer/utils/infrastructure/misc_logger.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/infrastructure.hpp"

namespace kora_installer::utils::infrastructure {
namespace {

using Lines = std::vector<std::string>;

// A dump as the card writes it: header block (with the uptime when given), divider, log lines.
std::string dump(const std::optional<std::string>& uptime, const Lines& lines) {
    std::string header = "BOOT_STATUS     OK\n";
    if (uptime) header += "UP_TIME         " + *uptime + "(s)\n";
    return header + std::string(MISC_LOG_DIVIDER) + "\n" + core::join(lines, "\n") + "\n";
}

std::string banner(const std::string& uptime) {
    return "----------------------\nUP_TIME         " + uptime + "(s)\n----------------------";
}

struct Step {
    std::optional<std::string> uptime;
    Lines dumped;
    Lines expected;
};

struct Sequence {
    const char* name;
    std::vector<Step> steps;
    std::optional<std::string> last_uptime;
};

TEST(MiscLogger, DumpSequences) {
    const std::vector<Sequence> sequences = {
        {"no uptime reports everything again",
         {{std::nullopt, {"A", "B"}, {"A", "B"}}, {std::nullopt, {"A", "B"}, {"A", "B"}}},
         std::nullopt},
        {"same uptime gives only new lines, no banner",
         {{"100", {"A"}, {banner("100"), "A"}}, {"100", {"A", "B"}, {"B"}}},
         "100"},
        {"new uptime leads the new lines with its banner",
         {{"100", {"A"}, {banner("100"), "A"}}, {"150", {"A", "C"}, {banner("150"), "C"}}},
         "150"},
        {"new uptime without new lines gives nothing but is kept",
         {{"100", {"A"}, {banner("100"), "A"}}, {"150", {"A"}, {}}, {"150", {"A", "D"}, {"D"}}},
         "150"},
        {"uptime going back is a reboot: memory starts afresh",
         {{"500", {"A"}, {banner("500"), "A"}}, {"20", {"A"}, {banner("20"), "A"}}},
         "20"},
        {"uptimes beyond 64 bits compare as numbers",
         {{"99999999999999999999", {"A"}, {banner("99999999999999999999"), "A"}},
          {"100000000000000000000", {"A", "B"}, {banner("100000000000000000000"), "B"}},
          {"0099999999999999999999", {"A"}, {banner("99999999999999999999"), "A"}}},
         "99999999999999999999"},
        {"repeated and empty lines are reported once",
         {{"7", {"A", "", "A", "", "B"}, {banner("7"), "A", "", "B"}}, {"7", {"A", "", "C"}, {"C"}}},
         "7"},
        {"a dump without uptime makes the next one start afresh",
         {{"10", {"A"}, {banner("10"), "A"}}, {std::nullopt, {"A"}, {}}, {"10", {"A"}, {banner("10"), "A"}}},
         "10"},
    };
    for (const auto& sequence : sequences) {
        MiscLogger logger;
        for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
            const auto& step = sequence.steps[i];
            EXPECT_EQ(logger.process_log(dump(step.uptime, step.dumped)), step.expected)
                << sequence.name << ", dump " << i + 1;
        }
        EXPECT_EQ(logger.last_uptime, sequence.last_uptime) << sequence.name;
    }
}

TEST(MiscLogger, LinesSplitAtEveryLineBoundaryAndUptimeOnlyFromTheHeader) {
    MiscLogger logger;
    const std::string log_section =
        "A\r\nB\rC\x0b"
        "D\xc2\x85"
        "E\xe2\x80\xa8"
        "F\nUP_TIME 900(s)";
    EXPECT_EQ(logger.process_log("H\n" + std::string(MISC_LOG_DIVIDER) + "\n" + log_section),
              (Lines{"A", "B", "C", "D", "E", "F", "UP_TIME 900(s)"}));
    EXPECT_EQ(logger.last_uptime, std::nullopt);
}

TEST(MiscLogger, SplitHeaderAndLogs) {
    const auto split =
        MiscLogger::split_header_and_logs("  H1\nH2 \n" + std::string(MISC_LOG_DIVIDER) + "\n\n L1\n" +
                                          std::string(MISC_LOG_DIVIDER) + "\nL2\n");
    EXPECT_EQ(split.header, "H1\nH2");
    EXPECT_EQ(split.log_section, "L1\n" + std::string(MISC_LOG_DIVIDER) + "\nL2");
    const auto no_divider = MiscLogger::split_header_and_logs("\nUP_TIME 5(s)\nA\n");
    EXPECT_EQ(no_divider.header, "UP_TIME 5(s)\nA");
    EXPECT_EQ(no_divider.log_section, "");
}

TEST(MiscLogger, DumpWithoutDividerIsAllHeaderButGivesItsUptime) {
    MiscLogger logger;
    EXPECT_EQ(logger.process_log("UP_TIME   42(s)\nA\n"), Lines{});
    EXPECT_EQ(logger.last_uptime, "42");
    EXPECT_EQ(logger.header, "UP_TIME   42(s)\nA");
}

TEST(MiscLogger, CleanedLogKeepsTheFirstHeaderAcrossReboots) {
    const std::string divider_lines =
        "---------------------------------------\n"
        "             Log Messages\n"
        "---------------------------------------";
    EXPECT_EQ(MiscLogger().get_cleaned_logs(), divider_lines);

    MiscLogger logger;
    for (const auto& [uptime, lines] :
         std::vector<std::pair<std::string, Lines>>{{"500", {"A"}}, {"20", {"A"}}}) {
        const auto fresh = logger.process_log(dump(uptime, lines));
        logger.log_buffer.insert(logger.log_buffer.end(), fresh.begin(), fresh.end());
    }
    EXPECT_EQ(logger.header, "BOOT_STATUS     OK\nUP_TIME         500(s)");
    EXPECT_EQ(logger.get_cleaned_logs(), "BOOT_STATUS     OK\nUP_TIME         500(s)\n" + divider_lines +
                                             "\n" + banner("500") + "\nA\n" + banner("20") + "\nA");

    MiscLogger empty_header;
    empty_header.process_log(std::string(MISC_LOG_DIVIDER) + "\nA");
    empty_header.process_log("LATER HEADER\n" + std::string(MISC_LOG_DIVIDER) + "\nB");
    EXPECT_EQ(empty_header.header, "");
    EXPECT_EQ(empty_header.get_cleaned_logs(), divider_lines);
}

}  // namespace
}  // namespace kora_installer::utils::infrastructure
