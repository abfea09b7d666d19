/*
 * Checks the search for switch fault messages in card logs, from the streaming scanner up to the
 * exit code. The scanner takes a log in pieces and decides line by line; the file search and the
 * per-card check are tested on real files. A card's finding sets a flag on the device and leaves a
 * marker file in its log folder. The handler scans a list of cards and prints the flagged ones,
 * and the exit code is then composed from those flags, so it has to run after the handler.
 */
#include "kora_installer/utils/device/switch_fault_scan.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kora_installer/utils/core/regex.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "support/captured_stdout.hpp"
#include "support/file_text.hpp"
#include "support/run_log_dir.hpp"
#include "support/temp_dir.hpp"

namespace kora_installer::utils::device {
namespace {

// Stops at the first fault that feed reports, as a caller reading a file could. The call to finish
// matters for a last line without a line end, which feed cannot yet judge.
std::optional<std::string> scan_in_chunks(const std::string& log, std::size_t chunk) {
    SwitchFaultLineScanner scanner;
    for (std::size_t pos = 0; pos < log.size(); pos += chunk) {
        if (const auto fault = scanner.feed(std::string_view(log).substr(pos, chunk)))
            return std::string(*fault);
    }
    const auto fault = scanner.finish();
    return fault ? std::optional<std::string>(*fault) : std::nullopt;
}

// Two orders compete here. Between lines, the earlier line wins; within one line, the earlier
// table entry wins even if its text stands further right. Invalid bytes vanish before matching, so
// "Failed to \xff\xfeaccess BMC" is a fault, while a valid no-break space stays and breaks the
// match.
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
        // A chunk of 1 cuts between CR and LF and inside multi-byte characters, and 4096 holds any
        // of these logs whole. The answer must not depend on where the cuts fall.
        for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{4096}}) {
            EXPECT_EQ(scan_in_chunks(c.log, chunk), c.fault) << c.name << ", chunk " << chunk;
        }
    }
}

// The first message met is not the answer: the one 3 MiB later on the same line ranks higher in
// the table. So the scanner has to carry its best match to the line's end or to the top entry,
// over many chunks. The size 4093 keeps the cuts off power-of-two offsets.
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
    // The 200000 leading bytes put the fault far from the start of the file, and the stray \xff
    // before CRLF must not hide it.
    std::ofstream(path, std::ios::binary)
        << std::string(200000, 'y') << "Failed to create VLAN\xff\r\nFailed to access BMC\r\n";
    EXPECT_EQ(find_3p_switch_fault_in_file(path.string()), "Failed to create VLAN");
    EXPECT_EQ(find_3p_switch_fault_in_file((dir.path() / "missing").string()), std::nullopt);
    EXPECT_EQ(find_3p_switch_fault_in_file(dir.path().string()), std::nullopt);  // a directory
}

// Bases 1 and 2 become base * 100 + 1 when all cards are faulty and base * 100 + 2 when some are:
// base 1 with 1 of 2 gives 102. With no faulty card the base stays, and the bases 0, 3 and 124
// pass through unchanged.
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

namespace fs = std::filesystem;

// Gives each test its own run log directory and helpers to plant logs in a card's folder. The
// folder does not exist until log() creates it, which lets a test cover a card without logs.
class SwitchFaultScan : public ::testing::Test {
  protected:
    VTDevicePtr card(const std::string& address, std::optional<std::string> psid = "VT_0001") {
        auto device = std::make_shared<VTDevice>(address, "vt3");
        device->set_psid(std::move(psid));
        return device;
    }
    fs::path folder(const VTDevice& device) const {
        return logs_.path() / card_log_folder_name(device.vt_pci_address());
    }
    // Binary mode writes CRLF and invalid bytes exactly as given, which the scans depend on.
    fs::path log(const VTDevice& device, const std::string& name, const std::string& content) const {
        fs::create_directories(folder(device));
        const fs::path path = folder(device) / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // A missing folder counts as no markers, since iterating over it would throw.
    std::vector<fs::path> markers(const VTDevice& device) const {
        std::vector<fs::path> found;
        if (!fs::exists(folder(device))) return found;
        for (const auto& entry : fs::directory_iterator(folder(device)))
            if (entry.path().filename().string().starts_with("3p_switch_detected_"))
                found.push_back(entry.path());
        return found;
    }
    kora_installer::testing::RunLogDir logs_;
};

// The misc log holds the message that ranks highest in the table, yet the install logs are
// searched first and their fault decides. Of the three install logs the middle one is faulty, so a
// clean log must not end the search. The stray \x80 after "UP" is dropped, which lets the longer
// oob_net text match.
TEST_F(SwitchFaultScan, InstallLogsComeBeforeMiscLogsAndTheMarkerNamesTheLog) {
    const auto device = card("0000:03:00.0");
    log(*device, "VT_0000_03_00.0_cat_tbus_misc_cmd_20261226_100000.log", "Failed to access BMC\n");
    log(*device, "VT_0000_03_00.0_vtb_install_output_20261226_090000.log", "clean\n");
    // A real install log: CRLF, bytes that are not UTF-8, and the fault deep inside one huge line.
    const auto faulty =
        log(*device, "VT_0000_03_00.0_vtb_install_output_20261226_090500.log",
            "start\r\n" + std::string(2 << 20, 'z') + "\xff\xfe Failed to bring UP\x80 oob_net " +
                std::string(2 << 20, 'z') + "\r\nend\r\n");
    log(*device, "VT_0000_03_00.0_vtb_install_output_20261226_091000.log", "ok\n");

    EXPECT_TRUE(check_3p_switch_hw_fault_from_logs(*device));

    EXPECT_TRUE(device->hw_3p_switch_faulty());
    const auto found = markers(*device);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(
        core::Regex(R"(3p_switch_detected_\d{8}_\d{6}\.log)").fullmatch(found[0].filename().string()));
    const std::string marker = kora_installer::testing::read_file(found[0]);
    const auto shape =
        core::Regex(R"(Command: 3p-switch-post-install-log-scan\n\n)"
                    R"(Kora Installer has detected the following message: "Failed to bring UP oob_net"\n)"
                    R"(which points to a 3-Port Switch not responding\.\n\n)"
                    R"(Detected at: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\n)"
                    R"(Found in: (.*)\n)")
            .fullmatch(marker);
    ASSERT_TRUE(shape) << marker;
    EXPECT_EQ(shape->group(2), faulty.string());
    // The fraction in the time is optional: it may be absent, but must not be written as six
    // zeros.
    EXPECT_NE(shape->group(1), ".000000");
}

// Each planted log misses one condition: another card's folder, a .txt ending, no underscore after
// "output", wrong letter case or a message split over two lines. The directory has a matching name
// but cannot be read as a log, and must be passed over without an error.
TEST_F(SwitchFaultScan, NothingToFindLeavesTheCardAlone) {
    const auto device = card("0000:03:00.0");
    EXPECT_FALSE(check_3p_switch_hw_fault_from_logs(*device));  // no folder at all
    const auto other = card("0000:04:00.0");
    log(*other, "VT_0000_04_00.0_vtb_install_output_1.log", "Failed to access BMC\n");
    log(*device, "VT_0000_03_00.0_vtb_install_output_1.txt", "Failed to access BMC\n");
    log(*device, "VT_0000_03_00.0_vtb_install_output.log", "Failed to access BMC\n");
    log(*device, "VT_0000_03_00.0_cat_tbus_misc_cmd_1.log", "failed to access bmc\nFailed to\naccess BMC\n");
    fs::create_directories(folder(*device) / "VT_0000_03_00.0_vtb_install_output_dir.log");

    EXPECT_FALSE(check_3p_switch_hw_fault_from_logs(*device));
    EXPECT_FALSE(device->hw_3p_switch_faulty());
    EXPECT_TRUE(markers(*device).empty());
}

// The first card is flagged by an install log and the third by a misc log, its only one. Numbering
// counts flagged cards, so the third card is shown as 2. An unset PSID prints N/A, while an empty
// one prints as empty.
TEST_F(SwitchFaultScan, HandleScansEveryCardAndShowsTheFlaggedOnes) {
    const VTDeviceList devices = {card("0000:03:00.0", std::nullopt), card("0000:04:00.0"),
                                  card("0000:05:00.0", "")};
    log(*devices[0], "VT_0000_03_00.0_vtb_install_output_1.log", "Failed to create VLAN 7\n");
    log(*devices[2], "VT_0000_05_00.0_cat_tbus_misc_cmd_1.log", "Failed to bring UP eth1\n");
    kora_installer::testing::CapturedStdout out;

    handle_3p_switch_case(devices);

    const std::string rule(80, '=');
    EXPECT_EQ(out.text(), "\n" + rule + "\n3 PORT SWITCH NOT RESPONDING\n" + rule +
                              "\n\n[!] The following devices have a 3-Port Switch not responding:\n"
                              "      1. 0000:03:00.0 (PSID: N/A)\n"
                              "      2. 0000:05:00.0 (PSID: )\n" +
                              rule + "\n");
    // This overload counts the flags the handler has just set: 2 of 3 cards give 102, 2 of 2 give
    // 201, and the single unflagged card leaves base 1 as it is.
    EXPECT_EQ(compose_install_3ps_exit_code(1, devices), 102);
    EXPECT_EQ(compose_install_3ps_exit_code(2, VTDeviceList{devices[0], devices[2]}), 201);
    EXPECT_EQ(compose_install_3ps_exit_code(1, VTDeviceList{devices[1]}), 1);
}

// The heading must not appear either, whether the cards are healthy, lack a log folder or the list
// is empty.
TEST_F(SwitchFaultScan, NoFlaggedCardPrintsNothing) {
    const VTDeviceList devices = {card("0000:03:00.0"), card("0000:04:00.0")};
    log(*devices[0], "VT_0000_03_00.0_vtb_install_output_1.log", "all good\n");
    kora_installer::testing::CapturedStdout out;
    handle_3p_switch_case(devices);
    handle_3p_switch_case({});
    EXPECT_EQ(out.text(), "");
}

}  // namespace
}  // namespace kora_installer::utils::device
