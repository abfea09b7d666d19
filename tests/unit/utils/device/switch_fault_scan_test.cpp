#include "kora_installer/utils/device/switch_fault_scan.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"

namespace kora_installer::utils::device {
namespace {

std::optional<std::string> scan_in_chunks(const std::string& log, std::size_t chunk) {
    SwitchFaultLineScanner scanner;
    for (std::size_t pos = 0; pos < log.size(); pos += chunk) {
        if (const auto fault = scanner.feed(std::string_view(log).substr(pos, chunk)))
            return std::string(*fault);
    }
    const auto fault = scanner.finish();
    return fault ? std::optional<std::string>(*fault) : std::nullopt;
}

TEST(SwitchFaultLineScanner, DecidesByFirstFaultyLineThenByTableOrder) {
    struct Case {
        const char* name;
        std::string log;
        std::optional<std::string> fault;
    };
    const std::vector<Case> cases = {
        {"no fault", "boot ok\nready\n", std::nullopt},
        {"lower case", "failed to access bmc\n", std::nullopt},
        {"split across lines", "Failed to\naccess BMC\n", std::nullopt},
        {"split by a lone CR", "Failed to access\rBMC\n", std::nullopt},
        {"earlier table entry wins within a line", "x Failed to bring UP oob_net then Failed to access BMC\n",
         "Failed to access BMC"},
        {"longer text before its prefix", "Failed to bring UP oob_net\n", "Failed to bring UP oob_net"},
        {"first faulty line wins over table order", "Failed to bring UP eth0\nFailed to access BMC\n",
         "Failed to bring UP"},
        {"CR ends a line", "Failed to bring UP eth0\rFailed to access BMC\r\n", "Failed to bring UP"},
        {"CRLF log", "a\r\nb\r\nFailed to create VLAN 5\r\n", "Failed to create VLAN"},
        {"last line without line end", "ok\nFailed to create VLAN", "Failed to create VLAN"},
        {"invalid bytes are dropped, not kept between words",
         "Failed to \xff\xfe"
         "access BMC\n",
         "Failed to access BMC"},
        {"a cut character is dropped", "Failed to bring \xe2\x82UP\n", "Failed to bring UP"},
        {"a valid character breaks the text",
         "Failed to\xc2\xa0"
         "access BMC\n",
         std::nullopt},
    };
    for (const auto& c : cases) {
        for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{4096}}) {
            EXPECT_EQ(scan_in_chunks(c.log, chunk), c.fault) << c.name << ", chunk " << chunk;
        }
    }
}

TEST(SwitchFaultLineScanner, FaultInTheMiddleOfAHugeLine) {
    const std::string filler(3 * 1024 * 1024, 'x');
    const std::string log =
        filler + "Failed to bring UP oob_net" + filler + "Failed to access BMC" + filler + "\n";
    for (std::size_t chunk : {std::size_t{4093}, std::size_t{65536}}) {
        EXPECT_EQ(scan_in_chunks(log, chunk), "Failed to access BMC");
    }
}

TEST(FindSwitchFaultInFile, ReadsTheFileAndSkipsWhatCannotBeRead) {
    testing::TempDir dir;
    const auto path = dir.path() / "log";
    std::ofstream(path, std::ios::binary)
        << std::string(200000, 'y') << "Failed to create VLAN\xff\r\nFailed to access BMC\r\n";
    EXPECT_EQ(find_3p_switch_fault_in_file(path.string()), "Failed to create VLAN");
    EXPECT_EQ(find_3p_switch_fault_in_file((dir.path() / "missing").string()), std::nullopt);
    EXPECT_EQ(find_3p_switch_fault_in_file(dir.path().string()), std::nullopt);  // a directory
}

TEST(ComposeInstall3psExitCode, FoldsTheFindingIntoBaseOneAndTwo) {
    struct Case {
        int base;
        std::size_t faulty, total;
        int expected;
    };
    for (const Case& c : std::vector<Case>{{0, 3, 3, 0},
                                           {1, 0, 0, 1},
                                           {1, 0, 2, 1},
                                           {1, 2, 2, 101},
                                           {1, 1, 2, 102},
                                           {2, 3, 3, 201},
                                           {2, 1, 3, 202},
                                           {124, 3, 3, 124},
                                           {3, 1, 2, 3}}) {
        EXPECT_EQ(compose_install_3ps_exit_code(c.base, c.faulty, c.total), c.expected)
            << c.base << " " << c.faulty << "/" << c.total;
    }
}

}  // namespace
}  // namespace kora_installer::utils::device
