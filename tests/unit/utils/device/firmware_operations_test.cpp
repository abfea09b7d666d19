/*
 * Checks how a card's firmware versions are collected from two sources: a key/value map stored on
 * the card and registers read by running `cvxreg`. The first test covers the map lookup alone. The
 * fixture tests put a fake `cvxreg` in place, give the card a device path and a map, run the
 * collection, then look at the version slots, the recorded tool calls and the log files. Answers
 * have to be registered before the read that uses them, and the call record keeps growing within
 * one test.
 */
#include "kora_installer/utils/device/firmware_operations.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/vt_utils.hpp"
#include "support/captured_stdout.hpp"
#include "support/fake_cvxreg.hpp"
#include "support/fake_tools.hpp"
#include "support/run_log_dir.hpp"

namespace kora_installer::utils::device {
namespace {

using testing::FakeCvxreg;
using C = FirmwareComponent;
using S = FirmwareState;

// Builds a map in a single expression, so a table of cases can hold its maps inline.
IgnisDict map_of(std::initializer_list<std::pair<const std::string, std::string>> entries) {
    IgnisDict map;
    for (const auto& [key, value] : entries) map.set(key, value);
    return map;
}

TEST(NicFwFromIgnis, RunningKeyDecidesWhichVersionIsPending) {
    struct Case {
        const char* name;
        IgnisDict map;
        std::string running, pending;
    };
    // With both keys present, "FW Version(Running)" is what runs and "FW Version" is what waits: A
    // and B give running B, pending A. With "FW Version" alone, that value is running and nothing
    // is pending. An empty string counts as a value, so it is returned as it is and not turned
    // into "N/A".
    const Case cases[] = {
        {"nothing pending", map_of({{"FW Version", "A"}}), "A", "N/A"},
        {"burned image waits", map_of({{"FW Version", "A"}, {"FW Version(Running)", "B"}}), "B", "A"},
        {"running key alone", map_of({{"FW Version(Running)", "B"}}), "B", "N/A"},
        {"neither key", map_of({{"PSID", "X"}}), "N/A", "N/A"},
        {"empty value stays empty", map_of({{"FW Version", ""}}), "", "N/A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nic_fw_from_ignis(c.map, false), c.running) << c.name;
        EXPECT_EQ(nic_fw_from_ignis(c.map, true), c.pending) << c.name;
    }
    VTDevice card("0000:03:00.0", "vt4");
    // The card's own lookup reports a missing version as nullopt, while the `FirmwareOperations`
    // wrapper turns the same absence into "N/A". The empty running version shows that absent and
    // empty are kept apart.
    card.ignis_dict = map_of({{"FW Version", ""}});
    EXPECT_EQ(card._get_nic_fw_from_ignis(), "");
    EXPECT_EQ(card._get_nic_fw_from_ignis(true), std::nullopt);
    EXPECT_EQ(FirmwareOperations(card).get_nic_fw_from_ignis(true), "N/A");
}

class PreInstallVersions : public ::testing::Test {
  protected:
    // Members are built in this order, and `cvxreg_` takes `tools_` in its constructor, so
    // `tools_` has to stay above it.
    testing::RunLogDir logs_;
    testing::FakeTools tools_;
    FakeCvxreg cvxreg_{tools_};
    testing::CapturedStdout out_;
};

TEST_F(PreInstallVersions, Vt3ReadsTenRegistersInOrderWithTheMapAsNicFallback) {
    VTDevice card("0000:03:00.0", "vt3");
    card.set_pdt_address("/dev/pdt/dv49155_pciconf0");
    card.ignis_dict = map_of({{"FW Version", "28.1"}, {"FW Version(Running)", "28.0"}});
    // The third argument is the tool's exit status. A failed running query makes the NIC version
    // fall back to the map's "28.0". The pending query succeeds, so its "28.2" replaces the map's
    // "28.1".
    cvxreg_.answer(FakeCvxreg::mcqi(false), "", 1);  // running from the map
    cvxreg_.answer(FakeCvxreg::mcqi(true), FakeCvxreg::rows("version_string", "28.2"));  // the register wins
    cvxreg_.answer(FakeCvxreg::misoc(0, false), FakeCvxreg::rows("version", "4.9.3"));
    cvxreg_.answer(FakeCvxreg::misoc(2, true), "");  // empty: reads N/A
    cvxreg_.answer(FakeCvxreg::misoc(3, false), "", 1);

    FirmwareOperations(card).set_pre_install_firmware_versions();
    EXPECT_EQ(card.firmware.get_version(C::NIC, S::PRE_RUNNING), "28.0");
    EXPECT_EQ(card.firmware.get_version(C::NIC, S::PRE_PENDING), "28.2");
    EXPECT_EQ(card.firmware.get_version(C::ATF, S::PRE_RUNNING), "4.9.3");
    // ATF, BMC and CEC have no fallback in the map: an empty answer and a failed query both end as
    // "N/A".
    EXPECT_EQ(card.firmware.get_version(C::BMC, S::PRE_PENDING), "N/A");
    EXPECT_EQ(card.firmware.get_version(C::CEC, S::PRE_RUNNING), "N/A");
    EXPECT_EQ(card.firmware.get_version(C::NIC, S::POST_RUNNING), "N/A") << "post slots untouched";

    std::string order;
    // The last word of a recorded call holds the index arguments, which tell component and pending
    // flag apart. Joining these words checks the number of reads and their order at once: MCQI
    // running then pending, followed by MISOC types 0 to 3 in the same pairs.
    for (const auto& line : core::splitlines(tools_.calls())) order += core::split(line).back() + "\n";
    EXPECT_EQ(order, FakeCvxreg::mcqi(false) + "\n" + FakeCvxreg::mcqi(true) + "\n" +
                         FakeCvxreg::misoc(0, false) + "\n" + FakeCvxreg::misoc(0, true) + "\n" +
                         FakeCvxreg::misoc(1, false) + "\n" + FakeCvxreg::misoc(1, true) + "\n" +
                         FakeCvxreg::misoc(2, false) + "\n" + FakeCvxreg::misoc(2, true) + "\n" +
                         FakeCvxreg::misoc(3, false) + "\n" + FakeCvxreg::misoc(3, true) + "\n");
    // The log name is made of the address with its colons turned into underscores, the register,
    // the component, the phase and the running or pending state.
    EXPECT_EQ(testing::RunLogDir::logs(logs_.card_folder("0000:03:00.0"),
                                       "VT_0000_03_00.0_misoc_atf_pre_install_running")
                  .size(),
              1u);
}

TEST_F(PreInstallVersions, Vt2AsksOnlyMcqiAndVt4OnlyTheMap) {
    VTDevice vt2("0000:03:00.0", "vt2");
    vt2.set_pdt_address("/dev/pdt/dv49155_pciconf0");
    vt2.ignis_dict = map_of({{"FW Version", "24.5"}});
    FirmwareOperations(vt2).set_pre_install_firmware_versions();
    EXPECT_EQ(vt2.firmware.get_version(C::NIC, S::PRE_RUNNING), "24.5");
    EXPECT_EQ(vt2.firmware.get_version(C::NIC, S::PRE_PENDING), "N/A");
    EXPECT_EQ(vt2.firmware.get_version(C::ATF, S::PRE_RUNNING), "N/A");
    // The two calls are the running and the pending MCQI query. No answer was registered for
    // either, so the running version comes from the map, and pending stays "N/A" because the map
    // has no running key.
    EXPECT_EQ(core::splitlines(tools_.calls()).size(), 2u);

    VTDevice vt4("0000:04:00.0", "vt4");
    vt4.set_pdt_address("/dev/pdt/dv49155_pciconf1");
    vt4.ignis_dict = map_of({{"FW Version", "A"}, {"FW Version(Running)", "B"}});
    FirmwareOperations(vt4).set_pre_install_firmware_versions();
    EXPECT_EQ(vt4.firmware.get_version(C::NIC, S::PRE_RUNNING), "B");
    EXPECT_EQ(vt4.firmware.get_version(C::NIC, S::PRE_PENDING), "A");
    // The record still holds the two calls made for the first card, so an unchanged count proves
    // that the second card caused none, even though it has a device path.
    EXPECT_EQ(core::splitlines(tools_.calls()).size(), 2u) << "no register read for VT4";
}

TEST_F(PreInstallVersions, CompatibilityEntryPointsPassEverythingOn) {
    VTDevice card("0000:03:00.0", "vt3");
    card.set_pdt_address("/dev/pdt/dv49155_pciconf0");
    cvxreg_.answer(FakeCvxreg::misoc(1, true), FakeCvxreg::rows("version", "U1"));
    cvxreg_.answer(FakeCvxreg::mcqi(true), FakeCvxreg::rows("version_string", "N1"));
    // No phase is passed here, so the log name below contains "unknown". The next call passes a
    // phase, and its name shows up in that log as "console_fallback".
    EXPECT_EQ(get_version_from_register(card, "UEFI", true), "U1");
    EXPECT_EQ(get_nic_fw_version_from_register(card, true, InstallationPhase::CONSOLE_FALLBACK), "N1");
    EXPECT_EQ(testing::RunLogDir::logs(logs_.card_folder("0000:03:00.0"),
                                       "VT_0000_03_00.0_misoc_uefi_unknown_pending")
                  .size(),
              1u);
    EXPECT_EQ(testing::RunLogDir::logs(logs_.card_folder("0000:03:00.0"),
                                       "VT_0000_03_00.0_mcqi_nic_fw_console_fallback_pending")
                  .size(),
              1u);
    // Clearing the path shows that the free function hands back the error text of the MIDV read
    // unchanged.
    card.set_pdt_address(std::nullopt);
    EXPECT_EQ(get_midv_information(card).error, "No PDT address available");
}

}  // namespace
}  // namespace kora_installer::utils::device
