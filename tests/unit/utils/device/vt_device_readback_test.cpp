/*
 * Checks how a card reads its firmware versions back after an install, with fake command line
 * tools in place of the real ones. The update first refreshes the ignis map, then reads the
 * running and the pending registers, and stores the results in the post-install slots. Readings
 * are withdrawn when the running ATF version is too old, and the NIC version can fall back to the
 * refreshed map. The tests change what the fake tools answer between updates of the same card, so
 * results also have to replace those of the update before.
 */
#include <gtest/gtest.h>

#include <string>

#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "support/captured_stdout.hpp"
#include "support/fake_cvxreg.hpp"
#include "support/fake_tools.hpp"
#include "support/run_log_dir.hpp"

namespace kora_installer::utils::device {
namespace {

using testing::FakeCvxreg;
using C = FirmwareComponent;
using S = FirmwareState;

// Starts with a stale "OLD" map entry and a pre-install ATF version, so a test can tell refreshed
// values from leftovers. cvxreg_ is built from tools_ and must stay declared after it, because
// members are initialised in declaration order.
class PostInstallReadBack : public ::testing::Test {
  protected:
    PostInstallReadBack() {
        card_.set_pdt_address("/dev/pdt/dv49155_pciconf0");
        card_.ignis_dict.set("FW Version", "OLD");
        card_.firmware.set_version(C::ATF, S::PRE_RUNNING, "4.8.0");
        ignis("FW Version: 28.2\nFW Version(Running): 28.1\n");
        registers("4.10.0");
    }
    // The quoted EOF keeps the shell from expanding anything in the output. The output must end
    // with a newline, or the closing EOF would not stand on its own line.
    void ignis(const std::string& output, int status = 0) const {
        tools_.add("ignis", "cat <<'EOF'\n" + output + "EOF\nexit " + std::to_string(status));
    }
    // Every MISOC register answers "<atf>" for ATF running and "<component>-<kind>" otherwise; MCQI
    // answers "nic-running" and "nic-pending".
    void registers(const std::string& atf) const {
        const char* names[] = {"atf", "uefi", "bmc", "cec"};
        for (int type = 0; type < 4; ++type) {
            for (const bool pending : {false, true}) {
                const std::string text = type == 0 && !pending
                                             ? atf
                                             : std::string(names[type]) + (pending ? "-pending" : "-running");
                cvxreg_.answer(FakeCvxreg::misoc(type, pending), FakeCvxreg::rows("version", text));
            }
        }
        cvxreg_.answer(FakeCvxreg::mcqi(false), FakeCvxreg::rows("version_string", "nic-running"));
        cvxreg_.answer(FakeCvxreg::mcqi(true), FakeCvxreg::rows("version_string", "nic-pending"));
    }
    std::string post(C component, bool pending) const {
        return card_.firmware.get_version(component, pending ? S::POST_PENDING : S::POST_RUNNING);
    }

    testing::RunLogDir logs_;
    testing::FakeTools tools_;
    FakeCvxreg cvxreg_{tools_};
    testing::CapturedStdout out_;
    VTDevice card_{"0000:03:00.0", "vt3"};
};

// The last word of each call is enough to identify it: "full" for the map refresh, otherwise the
// register read. The refresh comes first because the NIC fallback uses the map.
TEST_F(PostInstallReadBack, RefreshThenAllRunningThenAllPending) {
    card_._update_post_installation_fw_versions();
    std::vector<std::string> order;
    for (const auto& line : core::splitlines(tools_.calls())) order.push_back(core::split(line).back());
    EXPECT_EQ(order, (std::vector<std::string>{
                         "full", FakeCvxreg::misoc(0, false), FakeCvxreg::misoc(1, false),
                         FakeCvxreg::misoc(2, false), FakeCvxreg::misoc(3, false), FakeCvxreg::mcqi(false),
                         FakeCvxreg::misoc(0, true), FakeCvxreg::misoc(1, true), FakeCvxreg::misoc(2, true),
                         FakeCvxreg::misoc(3, true), FakeCvxreg::mcqi(true)}));
    EXPECT_EQ(post(C::ATF, false), "4.10.0");
    EXPECT_EQ(post(C::CEC, true), "cec-pending");
    EXPECT_EQ(post(C::NIC, false), "nic-running");
    EXPECT_EQ(post(C::NIC, true), "nic-pending");
    EXPECT_EQ(card_.firmware.get_version(C::ATF, S::PRE_RUNNING), "4.8.0");
    EXPECT_EQ(card_.ignis_dict.at("FW Version"), "28.2");
    EXPECT_EQ(testing::RunLogDir::logs(logs_.card_folder("0000:03:00.0"),
                                       "VT_0000_03_00.0_mcqi_nic_fw_post_install_pending")
                  .size(),
              1u);
}

// The limit lies at ATF 4.9.2, compared by number: 4.10.0 is newer although it sorts lower as
// text, and 4.9.2-15-gabc still counts as 4.9.2. Up to the limit, BMC and CEC lose both readings,
// ATF and UEFI only the pending one, and NIC keeps both. The two newer versions come last, so
// withdrawn values must also come back.
TEST_F(PostInstallReadBack, OlderFirmwareReadingsAreWithdrawn) {
    struct Case {
        std::string atf;
        bool limited;
    };
    const Case cases[] = {{"4.9.2", true},  {"4.9.2-15-gabc", true}, {"4.9", true},
                          {"3.12.7", true}, {"4.10.0", false},       {"4.9.3", false}};
    for (const auto& c : cases) {
        registers(c.atf);
        card_._update_post_installation_fw_versions();
        EXPECT_EQ(post(C::ATF, false), c.atf);
        EXPECT_EQ(post(C::UEFI, false), "uefi-running") << c.atf;
        EXPECT_EQ(post(C::BMC, false), c.limited ? "N/A" : "bmc-running") << c.atf;
        EXPECT_EQ(post(C::BMC, true), c.limited ? "N/A" : "bmc-pending") << c.atf;
        EXPECT_EQ(post(C::CEC, false), c.limited ? "N/A" : "cec-running") << c.atf;
        EXPECT_EQ(post(C::CEC, true), c.limited ? "N/A" : "cec-pending") << c.atf;
        EXPECT_EQ(post(C::ATF, true), c.limited ? "N/A" : "atf-pending") << c.atf;
        EXPECT_EQ(post(C::UEFI, true), c.limited ? "N/A" : "uefi-pending") << c.atf;
        EXPECT_EQ(post(C::NIC, false), "nic-running") << c.atf;
        EXPECT_EQ(post(C::NIC, true), "nic-pending") << c.atf;
    }
    // Replaces the answer of the running ATF register alone; the others still answer as set in the
    // last round.
    cvxreg_.answer(FakeCvxreg::misoc(0, false), "", 1);
    card_._update_post_installation_fw_versions();
    EXPECT_EQ(post(C::ATF, false), "N/A");
    EXPECT_EQ(post(C::BMC, false), "bmc-running") << "an unknown ATF version withdraws nothing";
}

// Running falls back to "FW Version(Running)" and pending to "FW Version". When the map has no
// separate running row, as with 28.3, that one version counts as running and pending becomes N/A.
TEST_F(PostInstallReadBack, NicFallsBackToTheRefreshedMapOnly) {
    cvxreg_.answer(FakeCvxreg::mcqi(false), "", 1);
    cvxreg_.answer(FakeCvxreg::mcqi(true), "");
    card_._update_post_installation_fw_versions();
    EXPECT_EQ(post(C::NIC, false), "28.1");
    EXPECT_EQ(post(C::NIC, true), "28.2");

    ignis("FW Version: 28.3\n");
    card_._update_post_installation_fw_versions();
    EXPECT_EQ(post(C::NIC, false), "28.3");
    EXPECT_EQ(post(C::NIC, true), "N/A");

    // A map that could not be read again still shows the image from before the install.
    ignis("-E- device busy\n", 1);
    // Puts the old value back, so a fallback to the unrefreshed map would show up as "OLD" instead
    // of N/A.
    card_.ignis_dict.set("FW Version", "OLD");
    testing::CapturedStdout out;
    card_._update_post_installation_fw_versions();
    EXPECT_EQ(post(C::NIC, false), "N/A");
    EXPECT_EQ(post(C::NIC, true), "N/A");
    EXPECT_EQ(out.text(),
              "ERROR: Failed to run ignis command (ignis -d 0000:03:00.0 q full) for 0000:03:00.0\n");
    EXPECT_EQ(post(C::UEFI, false), "uefi-running") << "register readings stand";
}

// The card has a pdt address, so the absence of register reads comes from its type and not from a
// missing address. The NIC slot stays N/A although the map holds 28.2: the fallback is not used
// here either.
TEST_F(PostInstallReadBack, OtherCardTypesOnlyRefreshTheMap) {
    VTDevice vt2("0000:04:00.0", "vt2");
    vt2.set_pdt_address("/dev/pdt/dv49155_pciconf1");
    vt2._update_post_installation_fw_versions();
    EXPECT_EQ(tools_.calls(), "ignis -d 0000:04:00.0 q full\n");
    EXPECT_EQ(vt2.firmware.get_version(C::NIC, S::POST_RUNNING), "N/A");
    EXPECT_EQ(vt2.ignis_dict.at("FW Version"), "28.2");
}

}  // namespace
}  // namespace kora_installer::utils::device
