#include "kora_installer/utils/vt_utils.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kora_installer/utils/core/commands.hpp"
#include "kora_installer/utils/core/exit_request.hpp"
#include "kora_installer/utils/device/boot_channel.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/infrastructure/logging_utils.hpp"
#include "kora_installer/utils/installation/process_utils.hpp"
#include "support/captured_stdout.hpp"
#include "support/fake_cvxreg.hpp"
#include "support/fake_tools.hpp"
#include "support/file_text.hpp"
#include "support/run_log_dir.hpp"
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
    testing::RunLogDir logs_;
    const std::filesystem::path& run_dir_ = logs_.path();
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

class CardTools : public ::testing::Test {
  protected:
    device::VTDevicePtr card(const std::string& address, std::optional<std::string> pdt) {
        auto device = std::make_shared<device::VTDevice>(address, "vt3");
        device->set_pdt_address(std::move(pdt));
        return device;
    }
    // The status the run ended with, and what it printed.
    std::pair<int, std::string> exit_with(int status, const device::VTDeviceList& devices) {
        testing::CapturedStdout out;
        try {
            cleanup_and_exit(status, devices);
        } catch (const core::ExitRequest& request) {
            return {request.status, out.text()};
        }
        return {-1, out.text()};
    }
    // The content of the card's one log named `base_name` + "_" + time stamp.
    std::string card_log(const std::string& address, const std::string& base_name) const {
        const auto found = testing::RunLogDir::logs(logs_.card_folder(address), base_name);
        return found.size() == 1 ? testing::read_file(found[0]) : std::to_string(found.size()) + " logs";
    }
    bool no_card_logs(const std::string& address) const {
        return !std::filesystem::exists(logs_.card_folder(address));
    }
    testing::RunLogDir logs_;
    testing::FakeTools tools_;
};

TEST_F(CardTools, ExitDumpsTheCardsOnlyForAFailure) {
    tools_.add("pdtdump", "echo \"registers of $1\"; exit 3");
    const device::VTDeviceList cards = {card("0000:05:00.0", "/dev/pdt/dv49155_pciconf1"),
                                        card("0000:03:00.0", ""),
                                        card("0000:04:00.0", "/dev/pdt/dv49155_pciconf0")};

    EXPECT_EQ(exit_with(0, cards), std::make_pair(0, std::string()));
    EXPECT_EQ(exit_with(2, {}),
              std::make_pair(2, std::string("ERROR: Process is terminating with exit code 2!\n")));
    EXPECT_EQ(tools_.calls(), "");

    EXPECT_EQ(exit_with(1, cards),
              std::make_pair(1, std::string("ERROR: Process is terminating with exit code 1!\n"
                                            "INFO: Running pdtdump on devices, this may take few minutes\n"
                                            "No PDT address available for device 0000:03:00.0\n")));
    EXPECT_EQ(tools_.calls(), "pdtdump /dev/pdt/dv49155_pciconf1\npdtdump /dev/pdt/dv49155_pciconf0\n");
    EXPECT_EQ(card_log("0000:05:00.0", "VT_0000_05_00.0_pdtdump_output"),
              "Command: pdtdump /dev/pdt/dv49155_pciconf1\n\nregisters of /dev/pdt/dv49155_pciconf1\n");
    EXPECT_TRUE(no_card_logs("0000:03:00.0"));
}

TEST_F(CardTools, TheLockIsReleasedAfterTheDumps) {
    const std::string lock_path = (logs_.path() / "upgrade_vt.lock").string();
    tools_.add("pdtdump",
               "test -e '" + lock_path + "' && echo \"held during $1\" >> '" + lock_path + ".seen'");
    const device::VTDeviceList cards = {card("0000:03:00.0", "/dev/pdt/a"),
                                        card("0000:04:00.0", "/dev/pdt/b")};
    int status = -1;
    // As the entry point holds it: the lock is given up while the exit request unwinds.
    installation::LockHandle lock = installation::acquire_lock(lock_path);
    try {
        cleanup_and_exit(1, cards);
    } catch (const core::ExitRequest& request) {
        installation::release_lock(lock_path, lock);
        status = request.status;
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(testing::read_file(lock_path + ".seen"), "held during /dev/pdt/a\nheld during /dev/pdt/b\n");
    EXPECT_FALSE(std::filesystem::exists(lock_path));
}

TEST_F(CardTools, DumpCvxconfigKeepsTheOutputAndReportsAFailure) {
    tools_.add("cvxconfig", "echo \"config of $2\"; [ \"$2\" = /dev/pdt/good ]");
    EXPECT_EQ(
        dump_cvxconfig(*card("0000:03:00.0", std::nullopt)),
        std::make_pair(std::optional<std::string>(), std::optional<std::string>("No PDT address available")));
    EXPECT_TRUE(no_card_logs("0000:03:00.0"));

    EXPECT_EQ(dump_cvxconfig(*card("0000:04:00.0", "/dev/pdt/good")),
              std::make_pair(std::optional<std::string>("config of /dev/pdt/good\n"),
                             std::optional<std::string>()));
    const std::string hostile = "/dev/pdt/x'$(touch pwned)\n";
    EXPECT_EQ(
        dump_cvxconfig(*card("0000:05:00.0", hostile)),
        std::make_pair(std::optional<std::string>(),
                       std::optional<std::string>("cvxconfig command failed: config of " + hostile + "\n")));
    EXPECT_EQ(card_log("0000:05:00.0", "VT_0000_05_00.0_cvxconfig_output"),
              "Command: cvxconfig -d " + core::shell_quote(hostile) + " q\n\nconfig of " + hostile + "\n");
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(CardTools, Vt3VersionsComeFromTheRegistersUnlessOneIsMissing) {
    testing::TempDir dev;
    device::set_tbus_device_dir_for_tests(dev.path().string());
    device::set_console_read_window_for_tests(0.2);
    std::filesystem::create_directories(dev.path() / "tbus0");
    std::ofstream(dev.path() / "tbus0" / "misc") << "";
    std::ofstream(dev.path() / "tbus0" / "console")
        << "BL2: v2.8(release):4.9.3-1\nUEFI firmware (version Ventaro:4.9.3-2 built)\n";
    const testing::FakeCvxreg cvxreg(tools_);
    cvxreg.answer(testing::FakeCvxreg::misoc(0, false), testing::FakeCvxreg::rows("version", "4.10.0-37"));
    cvxreg.answer(testing::FakeCvxreg::misoc(1, false), testing::FakeCvxreg::rows("version", "4.10.0-38"));
    const auto device = card("0000:03:00.0", "/dev/pdt/dv49155_pciconf0");
    device->set_tbus_device("tbus0");

    const auto from_registers = get_atf_uefi_versions(*device);
    EXPECT_EQ(testing::read_file(dev.path() / "tbus0" / "misc"), "") << "no reset";
    cvxreg.answer(testing::FakeCvxreg::misoc(1, false), "");
    const auto from_console = get_atf_uefi_versions(*device);
    device::set_tbus_device_dir_for_tests("/dev");
    device::set_console_read_window_for_tests(core::CONSOLE_READ_TIMEOUT);

    EXPECT_EQ(from_registers, std::make_pair(std::optional<std::string>("4.10.0-37"),
                                             std::optional<std::string>("4.10.0-38")));
    EXPECT_EQ(from_console,
              std::make_pair(std::optional<std::string>("4.9.3-1"), std::optional<std::string>("4.9.3-2")));
    EXPECT_EQ(testing::read_file(dev.path() / "tbus0" / "misc"), "SW_RESET 1\n");
    EXPECT_EQ(
        testing::RunLogDir::logs(logs_.card_folder("0000:03:00.0"), "VT_0000_03_00.0_tbus0_console").size(),
        1u);
}

TEST_F(CardTools, SoftwareResetNeedsABootChannel) {
    const auto device = card("0000:03:00.0", "/dev/pdt/a");
    testing::CapturedStdout out;
    sw_reset_vt_device(*device);
    EXPECT_EQ(out.text(), "No tbus device available for 0000:03:00.0\n");
}

}  // namespace
}  // namespace kora_installer::utils
