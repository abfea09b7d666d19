#include "kora_installer/utils/infrastructure/logging_utils.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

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

TEST(CustomLogger, ForeignTextIsVisibleOnTheTerminalAndAsReadInTheLog) {
    testing::TempDir dir;
    const auto log = dir.path() / "VT_Upgrade.log";
    CustomLogger tee(log.string());
    install_stdout_sink(&tee);
    testing::CapturedFds fds;
    print(ConsoleLine("PSID ")
              .foreign("VT\x1b[2J\r\n\xc2\x9b"
                       "1m")
              .add(" read\tok"));
    install_stdout_sink(nullptr);
    fds.restore();
    EXPECT_EQ(fds.out(),
              "PSID VT\\x1b[2J\\r\\n\\x9b"
              "1m read\tok\n");
    EXPECT_EQ(read_file(log),
              "PSID VT\x1b[2J\r\n\xc2\x9b"
              "1m read\tok\n");
}

TEST(CustomLogger, NoTerminalStreamNorTheRunLogShowsARegisteredSecret) {
    testing::TempDir dir;
    const auto log = dir.path() / "VT_Upgrade.log";
    CustomLogger tee(log.string());
    testing::RegisteredSecret secret("hunter2");
    install_stdout_sink(&tee);
    testing::CapturedFds fds;
    print("pw hunter2");
    print(ConsoleLine("BMC: ").foreign("Authorization hunter2"));
    write_terminal("bar hunter2\n");
    print_stderr("err hunter2");
    install_stdout_sink(nullptr);
    fds.restore();
    EXPECT_EQ(fds.out(), "pw ***\nBMC: Authorization ***\nbar ***\n");
    EXPECT_EQ(fds.err(), "err ***\n");
    EXPECT_EQ(read_file(log), "pw ***\nBMC: Authorization ***\n");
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
