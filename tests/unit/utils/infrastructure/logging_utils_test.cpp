#include "kora_installer/utils/infrastructure/logging_utils.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "kora_installer/utils/output/report_console.hpp"
#include "support/captured_fds.hpp"
#include "support/file_text.hpp"
#include "support/registered_secret.hpp"
#include "support/temp_dir.hpp"

namespace kora_installer::utils::infrastructure {
namespace {

using testing::read_file;

TEST(CustomLogger, CopiesEveryWriteAndRecreatesARemovedLog) {
    testing::TempDir dir;
    const auto log = dir.path() / "VT_Upgrade.log";
    CustomLogger tee(log.string());
    tee.write("");
    EXPECT_TRUE(std::filesystem::exists(log));
    tee.write("one\n");
    std::filesystem::remove(log);
    tee.write("two\n");
    EXPECT_EQ(read_file(log), "two\n");
}

// Whatever way a text takes to standard output, only line breaks and the program's colours reach the
// terminal as they are; the run log keeps every text as it was read.
TEST(CustomLogger, ForeignTextIsVisibleOnTheTerminalAndAsReadInTheLog) {
    const std::string hostile =
        "VT\x1b[2J\x1b]0;pwned\x07\r\n\xc2\x9b"
        "1m\t";
    struct Case {
        const char* name;
        std::function<void()> write;
        std::string terminal;
        std::string log;
    };
    const std::vector<Case> cases = {
        {"a single value", [&] { print(ConsoleLine("PSID ").foreign(hostile).add(" read")); },
         "PSID VT\\x1b[2J\\x1b]0;pwned\\x07\\r\\n\\x9b1m\\t read\n", "PSID " + hostile + " read\n"},
        {"a tool's lines", [&] { print(ConsoleLine("out: ").foreign_lines(hostile)); },
         "out: VT\\x1b[2J\\x1b]0;pwned\\x07\\r\n\\x9b1m\\t\n", "out: " + hostile + "\n"},
        {"a plain print", [&] { print("ERROR: " + hostile); },
         "ERROR: VT\\x1b[2J\\x1b]0;pwned\\x07\\r\n\\x9b1m\\t\n", "ERROR: " + hostile + "\n"},
        {"a write", [&] { write_stdout(hostile); }, "VT\\x1b[2J\\x1b]0;pwned\\x07\\r\n\\x9b1m\\t", hostile},
        {"text added as the program's", [&] { print(ConsoleLine().add(hostile)); },
         "VT\\x1b[2J\\x1b]0;pwned\\x07\\r\n\\x9b1m\\t\n", hostile + "\n"},
        {"a laid-out text keeps only the program's colours",
         [&] { print(ConsoleLine::laid_out("\x1b[42mok\x1b[0m\n" + hostile, "log")); },
         "\x1b[42mok\x1b[0m\nVT\\x1b[2J\\x1b]0;pwned\\x07\\r\n\\x9b1m\\t\n", "log\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const auto log = dir.path() / "VT_Upgrade.log";
        CustomLogger tee(log.string());
        install_stdout_sink(&tee);
        testing::CapturedFds fds;
        c.write();
        install_stdout_sink(nullptr);
        fds.restore();
        EXPECT_EQ(fds.out(), c.terminal);
        EXPECT_EQ(read_file(log), c.log);
    }
}

// The secret holds a tab and an ESC, so only a text scrubbed before its control characters are spelled
// out loses it on the terminal.
TEST(CustomLogger, NoTerminalStreamNorTheRunLogShowsARegisteredSecret) {
    testing::TempDir dir;
    const auto log = dir.path() / "VT_Upgrade.log";
    CustomLogger tee(log.string());
    const std::string pw =
        "hun\tter\x1b"
        "2";
    testing::RegisteredSecret secret(pw);
    install_stdout_sink(&tee);
    testing::CapturedFds fds;
    print("pw " + pw);
    print(ConsoleLine("BMC: ").foreign("Authorization " + pw));
    output::print_report_table({{output::ReportCell(pw), output::ReportCell("x")}}, {"A", "B"});
    print_stderr("err " + pw);
    install_stdout_sink(nullptr);
    fds.restore();
    const std::string table = output::format_simple({{"***", "x"}}, {"A", "B"}) + "\n";
    EXPECT_EQ(fds.out(), "pw ***\nBMC: Authorization ***\n" + table);
    EXPECT_EQ(fds.err(), "err ***\n");
    EXPECT_EQ(read_file(log), "pw ***\nBMC: Authorization ***\n" + table + "err ***\n")
        << "a line on standard error is in the run log too";
}

TEST(CustomLogger, ConcurrentWritesStayWhole) {
    testing::TempDir dir;
    const auto log = dir.path() / "VT_Upgrade.log";
    CustomLogger tee(log.string());
    const std::string line(200, 'x');
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([&] {
            for (int i = 0; i < 50; ++i) tee.write(line + "\n");
        });
    }
    for (auto& w : writers) w.join();
    std::istringstream lines(read_file(log));
    int count = 0;
    for (std::string l; std::getline(lines, l); ++count) ASSERT_EQ(l, line);
    EXPECT_EQ(count, 400);
}

TEST(CustomLogger, AFailingLogNeverReachesTheWriter) {
    CustomLogger tee("/nonexistent-dir/VT_Upgrade.log");
    EXPECT_NO_THROW(tee.write("still shown\n"));
    EXPECT_NO_THROW(tee.write("again\n"));
}

TEST(LoggingUtils, LogDirectoryAndBmcFolders) {
    testing::TempDir dir;
    set_base_log_dir_for_tests((dir.path() / "base").string());
    EXPECT_EQ(get_log_dir(), BASE_LOG_DIR);
    ASSERT_TRUE(setup_logging("VT_Upgrade.log"));
    install_stdout_sink(nullptr);
    const std::string run_dir = get_log_dir();
    EXPECT_TRUE(std::filesystem::is_directory(run_dir));
    EXPECT_EQ(std::filesystem::path(run_dir).parent_path(), dir.path() / "base");
    EXPECT_TRUE(std::filesystem::path(run_dir).filename().string().starts_with("kora_installer_"));

    EXPECT_EQ(get_bmc_log_dir("fe80::1"), run_dir + "/BMC_fe80__1_logs");
    EXPECT_EQ(get_bmc_log_dir("10.0.0.5"), run_dir + "/BMC_10_0_0_5_logs");
    EXPECT_EQ(get_bmc_log_dir("../../etc"), run_dir + "/BMC_______etc_logs");
    EXPECT_EQ(get_bmc_log_dir(std::string("a\0b\n", 4)), run_dir + "/BMC_a_b__logs");
    EXPECT_TRUE(std::filesystem::is_directory(run_dir + "/BMC_10_0_0_5_logs"));
    set_base_log_dir_for_tests(std::string(BASE_LOG_DIR));
}

TEST(LoggingUtils, FailedSetupKeepsTheRecordedPath) {
    testing::TempDir dir;
    const auto blocker = dir.path() / "file";
    std::ofstream(blocker) << "x";
    set_base_log_dir_for_tests(blocker.string());
    EXPECT_FALSE(setup_logging("VT_Upgrade.log"));
    EXPECT_TRUE(get_log_dir().starts_with(blocker.string() + "/kora_installer_"));
    set_base_log_dir_for_tests(std::string(BASE_LOG_DIR));
}

}  // namespace
}  // namespace kora_installer::utils::infrastructure
