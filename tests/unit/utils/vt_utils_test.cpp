#include "kora_installer/utils/vt_utils.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kora_installer/utils/core/exit_request.hpp"
#include "kora_installer/utils/infrastructure/logging_utils.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace kora_installer::utils {
namespace {

struct FakeCard : LoggedCard {
    std::string address;
    explicit FakeCard(std::string a) : address(std::move(a)) {}
    std::string vt_pci_address() const override { return address; }
};

std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

using testing::read_file;

class WriteToFile : public ::testing::Test {
  protected:
    void SetUp() override {
        infrastructure::set_base_log_dir_for_tests(dir_.path().string());
        ASSERT_TRUE(infrastructure::setup_logging("VT_Upgrade.log"));
        infrastructure::install_stdout_sink(nullptr);
        run_dir_ = infrastructure::get_log_dir();
    }
    void TearDown() override {
        infrastructure::set_base_log_dir_for_tests(std::string(infrastructure::BASE_LOG_DIR));
    }
    testing::TempDir dir_;
    std::filesystem::path run_dir_;
};

TEST_F(WriteToFile, CardLogsLandInTheCardFolderWithHeader) {
    const FakeCard card("0000:03:00.0");
    write_to_file("VT_0000_03_00.0_pdtdump_output", "pdtdump /dev/pdt/x", "", &card);
    const auto files = files_in(run_dir_ / "VT_0000_03_00.0_logs");
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    EXPECT_TRUE(name.starts_with("VT_0000_03_00.0_pdtdump_output_")) << name;
    EXPECT_TRUE(name.ends_with(".log"));
    EXPECT_EQ(name.size(), std::string("VT_0000_03_00.0_pdtdump_output_20261221_121314.log").size());
    EXPECT_EQ(read_file(files[0]), "Command: pdtdump /dev/pdt/x\n\n");
}

TEST_F(WriteToFile, SameNameInOneSecondKeepsBothLogs) {
    for (int i = 0; i < 3; ++i)
        write_to_file("system_services", "print_services", "run " + std::to_string(i));
    std::vector<std::string> contents;
    for (const auto& file : files_in(run_dir_)) {
        if (file.filename().string().starts_with("system_services_")) contents.push_back(read_file(file));
    }
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"Command: print_services\n\nrun 0",
                                                  "Command: print_services\n\nrun 1",
                                                  "Command: print_services\n\nrun 2"}));
}

TEST_F(WriteToFile, FailureIsReportedNotThrown) {
    std::filesystem::remove_all(run_dir_);
    EXPECT_NO_THROW(write_to_file("name", "cmd", "out"));
}

TEST(CleanupAndExit, EndsWithTheStatusThroughAnExitRequest) {
    for (int status : {0, 1, 2}) {
        try {
            cleanup_and_exit(status);
        } catch (const core::ExitRequest& request) {
            EXPECT_EQ(request.status, status);
        }
    }
    EXPECT_EQ(card_log_folder_name("0000:af:00.1"), "VT_0000_af_00.1_logs");
}

}  // namespace
}  // namespace kora_installer::utils
