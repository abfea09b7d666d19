/*
 * Captures what the device and target-version tables print and compares it cell by cell.
 * read_report splits the text into plain lines, with "<grid>" marking where a table stood, and the
 * cells of each table. The card tests share one nearly empty and one filled card, so a single run
 * shows how a table treats both missing and present values. The target-version tests pass a table
 * in or fill the process-wide one, which has to be cleared again afterwards.
 */
#include "kora_installer/utils/output/device_tables.hpp"

#include <gtest/gtest.h>

#include "kora_installer/utils/device/vt_device.hpp"
#include "report_cards.hpp"
#include "support/captured_stdout.hpp"

namespace kora_installer::utils::output {
namespace {

using testing::card;
using testing::Lines;
using testing::read_report;
using testing::set_running;

TEST(DeviceTables, NoCardsGiveOneLineOrNothing) {
    kora_installer::testing::CapturedStdout out;
    display_vt_device_basic_info({});
    display_vt_device_info_for_activation({});
    display_vt_device_full_info({});
    // Three calls but two lines: one of the three tables stays silent for an empty list.
    EXPECT_EQ(out.text(), "No Ventaro devices found.\nNo Ventaro devices found.\n");
}

// One card with an empty PSID and nothing else known, one VT4 card fully described: each table has its
// own rule for missing values.
class DeviceTablesOfTwoCards : public ::testing::Test {
  protected:
    void SetUp() override {
        // An empty PSID is not the same as an unset one: the basic table turns it into N/A, while
        // the activation and full tables leave the cell blank.
        bare_->set_psid("");
        full_->set_part_number("900-9D3B6-00CV-AA0");
        full_->set_mode("NIC");
        full_->set_nic_fw_privileged_state("ENABLED");
        full_->set_tbus_device("tbus3");
        // The first version is the running one and the optional second is the pending one, as the
        // last two columns of the activation table show.
        set_running(*full_, device::FirmwareComponent::NIC, "32.41.1000", "32.42.1000");
    }

    std::shared_ptr<device::VTDevice> bare_ = card("vt2", "0000:03:00.0");
    std::shared_ptr<device::VTDevice> full_ = card("vt4", "0000:af:00.0", "MT2334XZ0001", "VT_0000000042");
    // Declared after both cards because members are initialised in declaration order. The list
    // shares the pointers, so changes made in SetUp or in a test body show up in the tables.
    device::VTDeviceList cards_{bare_, full_};
    kora_installer::testing::CapturedStdout out_;
};

TEST_F(DeviceTablesOfTwoCards, BasicTableShowsEveryFalseValueAsNotAvailable) {
    display_vt_device_basic_info(cards_);
    const auto report = read_report(out_.text());
    // No title line is expected here, unlike in the full table.
    EXPECT_EQ(report.lines, (Lines{"<grid>", ""}));
    EXPECT_EQ(
        report.grids.at(0),
        (testing::GridCells{
            {"PSID", "Part Number", "Serial Number", "PCI Address", "Mode", "Privileged"},
            {"N/A", "N/A", "N/A", "0000:03:00.0", "N/A", "N/A"},
            {"VT_0000000042", "900-9D3B6-00CV-AA0", "MT2334XZ0001", "0000:af:00.0", "NIC", "ENABLED"}}));
}

TEST_F(DeviceTablesOfTwoCards, ActivationTableKeepsEmptyTextsAndShowsTheNicVersions) {
    display_vt_device_info_for_activation(cards_);
    EXPECT_EQ(read_report(out_.text()).grids.at(0),
              (testing::GridCells{{"Device", "PCI Address", "PSID", "Mode", "TBUS", "Part Number",
                                   "Serial Number", "Running NIC FW", "Pending NIC FW"},
                                  {"VT2", "0000:03:00.0", "", "N/A", "N/A", "N/A", "N/A", "N/A", "N/A"},
                                  {"VT4", "0000:af:00.0", "VT_0000000042", "NIC", "tbus3",
                                   "900-9D3B6-00CV-AA0", "MT2334XZ0001", "32.41.1000", "32.42.1000"}}));
}

TEST_F(DeviceTablesOfTwoCards, FullTableCountsTheCardsAndAlwaysShowsTheRunningVersionsBeforeTheInstall) {
    // The ATF version gets two values, 4.9.0 from set_running and 4.10.0 as POST_RUNNING, so that
    // the table reveals which it reads. It shows 4.9.0: the "Post Upgrade" argument changes only
    // the column headings, not the state the versions come from.
    set_running(*bare_, device::FirmwareComponent::ATF, "4.9.0");
    bare_->firmware.set_version(device::FirmwareComponent::ATF, device::FirmwareState::POST_RUNNING,
                                "4.10.0");
    display_vt_device_full_info(cards_, "Post Upgrade");
    const auto report = read_report(out_.text());
    EXPECT_EQ(report.lines, (Lines{"", "2 VT DPUs:", "<grid>", ""}));
    EXPECT_EQ(report.grids.at(0),
              (testing::GridCells{{"PSID", "Part Num", "Serial Num", "PCI Addr", "TBUS Dev", "Mode",
                                   "Privileged", "Post Upgrade ATF", "Post Upgrade UEFI",
                                   "Post Upgrade NIC-FW", "Post Upgrade BMC", "Post Upgrade CEC"},
                                  {"", "N/A", "N/A", "0000:03:00.0", "N/A", "N/A", "N/A", "4.9.0", "N/A",
                                   "N/A", "N/A", "N/A"},
                                  {"VT_0000000042", "900-9D3B6-00CV-AA0", "MT2334XZ0001", "0000:af:00.0",
                                   "tbus3", "NIC", "ENABLED", "N/A", "N/A", "32.41.1000", "N/A", "N/A"}}));
}

TEST_F(DeviceTablesOfTwoCards, CardTextsReachTheTerminalSpelledOutAndTheLogAsRead) {
    // The hex escape stops at '[', which is no hex digit, so the PSID holds one ESC byte followed
    // by "[2J42".
    full_->set_psid("VT\x1b[2J42");
    display_vt_device_basic_info(cards_);
    // The doubled backslash looks for the four visible characters \x1b. A raw ESC byte would let
    // card data control the terminal, so it may appear only in the log text.
    EXPECT_NE(out_.text().find("VT\\x1b[2J42"), std::string::npos);
    EXPECT_EQ(out_.text().find('\x1b'), std::string::npos);
    EXPECT_NE(out_.log_text().find("VT\x1b[2J42"), std::string::npos);
}

struct TargetTableCase {
    const char* name;
    firmware::TargetVersions table;
    testing::GridCells rows;  // header row left out
};

// Keys that differ only in their VT2_ or VT3_ prefix share a row, placed where the first of them
// appeared: VT3_NIC_FW and VT2_NIC_FW give one NIC_FW row with 24.42.1000 and 32.42.1000. A
// SHARED_ key fills both cells, and a VT4_ key adds no row.
TEST(TargetFirmwareTable, RowsPerComponentWithTheVentaroColumnsSideBySide) {
    // In the second case OFED overwrites the row begun by VT3_OFED, so 24.10 becomes 24.07 in both
    // cells and the row stays ahead of DOCA, while KORA moves to the top. In the third, a missing
    // Ventaro-2 value reads "Not Supported" for SPDK_GI but N/A for the others, VT3_ATF_UEFI is
    // shown as Bootimage, and only the card prefix is cut from VT3_A_B_C.
    const std::vector<TargetTableCase> cases{
        {"card model keys",
         {{"VT3_NIC_FW", "32.42.1000"},
          {"VT2_NIC_FW", "24.42.1000"},
          {"VT3_BMC_FW", "25.04"},
          {"VT4_NIC_FW", "40.1"},
          {"SHARED_UEFI", "4.10.0-42"},
          {"SHARED_ATF", "4.10.0"}},
         {{"NIC_FW", "24.42.1000", "32.42.1000"},
          {"BMC_FW", "N/A", "25.04"},
          {"UEFI", "4.10.0-42", "4.10.0-42"},
          {"ATF", "4.10.0", "4.10.0"}}},
        {"KORA first, a later plain key replaces both cells in place",
         {{"VT3_OFED", "24.10"}, {"DOCA", "2.9"}, {"KORA", "2.9.1"}, {"OFED", "24.07"}},
         {{"KORA", "2.9.1", "2.9.1"}, {"OFED", "24.07", "24.07"}, {"DOCA", "2.9", "2.9"}}},
        {"GI names without a Ventaro-2 value, the boot image, skipped prefixes",
         {{"VT3_SPDK_GI", "1.1"},
          {"VT2_GI_X", "7"},
          {"VT3_GI_X", "8"},
          {"VT3_ATF_UEFI", "4.10"},
          {"ATF_UEFI", "skipped"},
          {"VT3_A_B_C", "9"}},
         {{"SPDK_GI", "Not Supported", "1.1"},
          {"GI_X", "7", "8"},
          {"Bootimage", "N/A", "4.10"},
          {"A_B_C", "N/A", "9"}}},
        {"a VT4 key alone leaves only the header", {{"VT4_NIC_FW", "40.1"}}, {}},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case keeps earlier tables out of the report.
        kora_installer::testing::CapturedStdout out;
        display_target_image_firmware_versions(c.table);
        const auto report = read_report(out.text());
        EXPECT_EQ(report.lines, (Lines{"", "Target Firmware Versions of the provided image:", "<grid>", ""}))
            << c.name;
        // The header is added back here, so a case with no rows still expects a grid holding the
        // header alone.
        testing::GridCells expected{{"Component", "Ventaro-2", "Ventaro-3"}};
        expected.insert(expected.end(), c.rows.begin(), c.rows.end());
        EXPECT_EQ(report.grids.at(0), expected) << c.name;
    }
}

TEST(TargetFirmwareTable, WithoutATableTheProcessWideOneIsShown) {
    firmware::clear_target_fw_versions();
    {
        // The inner scope ends this capture before the next one starts. An empty table passed
        // explicitly gives the same line as an empty process-wide one.
        kora_installer::testing::CapturedStdout out;
        display_target_image_firmware_versions();
        display_target_image_firmware_versions(firmware::TargetVersions{});
        EXPECT_EQ(out.text(),
                  "No firmware version information available.\n"
                  "No firmware version information available.\n");
    }
    firmware::TARGET_FW_VERSIONS.set("SHARED_ATF", "4.10.0");
    kora_installer::testing::CapturedStdout out;
    display_target_image_firmware_versions();
    // Cleared before the check, because grids.at(0) throws if no table was printed and a later
    // clean-up would then be skipped.
    firmware::clear_target_fw_versions();
    EXPECT_EQ(read_report(out.text()).grids.at(0),
              (testing::GridCells{{"Component", "Ventaro-2", "Ventaro-3"}, {"ATF", "4.10.0", "4.10.0"}}));
}

}  // namespace
}  // namespace kora_installer::utils::output
