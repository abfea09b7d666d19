// `kora-installer --pldm PACKAGE` on simulated hosts: the VT4 cards in NIC mode get the package's NIC image
// burned and verified pending, DPU-mode cards are named and left alone, and every ending has its status.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "card_host.hpp"
#include "run_checks.hpp"
#include "simulated_host_test.hpp"
#include "stepped_clock.hpp"
#include "support/file_text.hpp"
#include "support/pldm_package_builder.hpp"

namespace kora_installer::e2e {
namespace {

namespace fs = std::filesystem;
using PldmModeTest = SimulatedHostTest;

const RunOptions kPatient{std::chrono::milliseconds(120000), ""};
constexpr const char* kPackage = "/tmp/package.fwpkg";
constexpr const char* kTerminating = "ERROR: Process is terminating with exit code ";
constexpr const char* kDumpLine = "INFO: Running pdtdump on devices, this may take few minutes";

std::string shared_package(const std::string& name) {
    std::ifstream in(fs::path(KORA_TESTDATA_DIR) / "pldm" / name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

CardSpec vt4_card(int bus, int index, CardMode mode = CardMode::NIC) {
    CardSpec card = card_of(CardType::VT4, bus, index);
    card.mode = mode;
    card.firmware["nic"] = {"32.40.1000", std::nullopt};
    return card;
}

// A NIC-mode card whose burned NIC firmware waits for activation and cannot be reactivated.
CardSpec pending_vt4_failing_reactivation(int bus, int index) {
    CardSpec card = vt4_card(bus, index);
    card.firmware["nic"] = {"32.40.1000", "32.41.1000"};
    card.rules.push_back(CardRule::fails("ignis", " ir$", 1, "-E- image reactivation failed\n"));
    return card;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct PackageCase {
    const char* file;
    std::size_t word_writes;
};

class PldmModePackages : public PldmModeTest, public ::testing::WithParamInterface<PackageCase> {};

TEST_P(PldmModePackages, NicModeCardIsUpdatedAndTheDpuModeCardIsNamedAndLeftAlone) {
    host.add_card(vt4_card(0x21, 0));
    host.add_card(vt4_card(0x22, 1, CardMode::DPU));
    host.write_file(kPackage, shared_package(GetParam().file));

    const RunResult result = host.run({"--pldm", kPackage}, kPatient);

    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_TRUE(contains(result.out,
                         "\nERROR: the following device(s) are in DPU mode and require an out-of-band (BMC) "
                         "PLDM install:\n  /dev/pdt/dv49155_pciconf1\n"))
        << result;
    EXPECT_TRUE(contains(result.out, "\n1 VT4 NIC mode device(s) selected for NIC FW update\n"));
    EXPECT_TRUE(contains(result.out, "[V] Upgrade Successful - Pending Activation: 1"));
    EXPECT_FALSE(contains(result.out, kTerminating));
    EXPECT_FALSE(contains(result.out, kDumpLine));
    const std::string log = testing::read_file(host.log_dirs().at(0) / "VT_Upgrade.log");
    EXPECT_TRUE(contains(log, "[V] Upgrade Successful - Pending Activation: 1")) << log;
    EXPECT_FALSE(contains(log, "Burning NIC FW")) << "the progress bar stays out of the run log";
    EXPECT_EQ(ignis_word_writes(host).size(), GetParam().word_writes)
        << "the signature is written at most once";
    const auto burns = json_lines(host.dir() / "nic_burns.jsonl");
    ASSERT_EQ(burns.size(), 1u) << "only the NIC-mode card is burned";
    EXPECT_EQ(burns[0]["address"], "0000:21:00.0");
}

INSTANTIATE_TEST_SUITE_P(SharedPackages, PldmModePackages,
                         ::testing::Values(PackageCase{"vt4-bundle.fwpkg", 4},
                                           PackageCase{"vt4-nic-with-signature.fwpkg", 0},
                                           PackageCase{"vt4-software-bundle-only.fwpkg", 4}),
                         [](const ::testing::TestParamInfo<PackageCase>& info) {
                             std::string name = fs::path(info.param.file).stem().string();
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// Packages the reader refuses end the run with the reader's own line, status 1 and the dump of every card.
TEST_F(PldmModeTest, UnusablePackagesEndWithTheReadersLineAndNothingBurned) {
    testing::PldmPackageBuilder no_nic;
    no_nic.components.push_back({.classification = 10, .identifier = 3, .image = std::string(32, '\x11')});
    struct Case {
        const char* name;
        std::string bytes;
    };
    for (const Case& c : {Case{"empty", shared_package("empty.fwpkg")},
                          Case{"truncated", shared_package("truncated-in-component.fwpkg")},
                          Case{"no NIC image", no_nic.build()}}) {
        SCOPED_TRACE(c.name);
        SimulatedHost local;
        local.add_card(vt4_card(0x21, 0));
        local.write_file(kPackage, c.bytes);

        const RunResult result = local.run({"--pldm", kPackage}, kPatient);

        EXPECT_TRUE(result.exited_with(1)) << result;
        EXPECT_TRUE(contains(result.out, "\n1 VT4 NIC mode device(s) selected for NIC FW update\n\nERROR: "))
            << result;
        EXPECT_FALSE(contains(result.out, "Unexpected error")) << result;
        EXPECT_TRUE(contains(result.out, std::string(kTerminating) + "1!"));
        EXPECT_TRUE(contains(result.out, kDumpLine));
        EXPECT_FALSE(fs::exists(local.dir() / "nic_burns.jsonl"));
    }
}

// Each selection step that leaves no card to burn ends the run with its own status.
TEST_F(PldmModeTest, SelectionEndingsHaveTheirStatus) {
    struct Case {
        const char* name;
        std::vector<CardSpec> cards;
        std::vector<std::string> extra;
        int status;
        const char* shown;
        bool dumped;
    };
    const std::vector<Case> cases = {
        {"no card",
         {},
         {},
         1,
         "ERROR: Could not find any VT devices on the host via the lspci command.\n"
         "PLDM Update Result: FAILED\n",
         false},
        {"only DPU mode",
         {vt4_card(0x21, 0, CardMode::DPU)},
         {},
         1,
         "require an out-of-band (BMC) PLDM install:\n  /dev/pdt/dv49155_pciconf0\n",
         true},
        {"VT3 only", {card_of(CardType::VT3, 0x03)}, {}, 1, "", true},
        {"all excluded",
         {vt4_card(0x21, 0)},
         {"--exclude", "/dev/pdt/dv49155_pciconf0"},
         2,
         "Excluded: ",
         true},
        {"no PSID match", {vt4_card(0x21, 0)}, {"-p", "VTR_NO_SUCH"}, 2, "", true},
        {"reactivation failed",
         {pending_vt4_failing_reactivation(0x21, 0)},
         {},
         1,
         ": -E- image reactivation failed\n\n\nERROR: No devices ready after firmware state check.\n"
         "PLDM Update Result: FAILED\n",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedHost local;
        for (const CardSpec& card : c.cards) local.add_card(card);
        local.write_file(kPackage, shared_package("vt4-bundle.fwpkg"));
        std::vector<std::string> args{"--pldm", kPackage};
        args.insert(args.end(), c.extra.begin(), c.extra.end());

        const RunResult result = local.run(args, kPatient);

        EXPECT_TRUE(result.exited_with(c.status)) << result;
        EXPECT_TRUE(contains(result.out, c.shown)) << result;
        EXPECT_TRUE(contains(result.out, std::string(kTerminating) + std::to_string(c.status) + "!"));
        EXPECT_EQ(contains(result.out, kDumpLine), c.dumped);
        EXPECT_FALSE(contains(result.out, "No NIC-mode devices to update")) << "a DPU-mode card was named";
        EXPECT_FALSE(fs::exists(local.dir() / "nic_burns.jsonl"));
    }
}

// A selected NIC-mode card that the checks drop for an error is not updated: the other card is, and the
// run fails with the dropped card named.
TEST_F(PldmModeTest, CardDroppedForAnErrorFailsTheRunWhileTheOtherIsUpdated) {
    host.add_card(vt4_card(0x21, 0));
    host.add_card(pending_vt4_failing_reactivation(0x22, 1));
    host.write_file(kPackage, shared_package("vt4-bundle.fwpkg"));

    const RunResult result = host.run({"--pldm", kPackage}, kPatient);

    EXPECT_TRUE(result.exited_with(1)) << result;
    expect_lines_in_order(result, {"1 VT4 NIC mode device(s) selected for NIC FW update",
                                   "[V] Upgrade Successful - Pending Activation: 1",
                                   "ERROR: Device 0000:22:00.0 was not updated: Failed to reset IR (image "
                                   "reactivation)",
                                   std::string(kTerminating) + "1!", kDumpLine});
    EXPECT_EQ(json_lines(host.dir() / "nic_burns.jsonl").size(), 1u);
}

// A package built here, whose NIC version carries shell text: the text reaches the image's file name and
// the tool's arguments as data only, and the card shows it pending.
TEST_F(PldmModeTest, HeldOutPackageWithShellTextInItsVersionRunsNothingOfIt) {
    const std::string version = "7.0 $(kora-sentinel) `kora-sentinel`;kora-sentinel 'q' \"d\"";
    testing::PldmPackageBuilder package;
    package.components.push_back({.identifier = 3, .version = "SW-9", .image = std::string(32, '\x11')});
    package.components.push_back({.version = version, .image = std::string(64, '\x5a')});
    host.fake_tool(kSentinelTool).on_any().prints("sentinel ran\n");
    CardSpec card = vt4_card(0x21, 0);
    card.nic_burn = NicBurnSpec{};
    card.nic_burn->pending_version = version;
    host.add_card(card);
    host.write_file(kPackage, package.build());

    const RunResult result = host.run({"--pldm", kPackage}, kPatient);

    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_TRUE(host.calls_of(kSentinelTool).empty());
    EXPECT_EQ(ignis_word_writes(host).size(), 4u);
    EXPECT_EQ(json_lines(host.dir() / "nic_burns.jsonl").size(), 1u);
    EXPECT_TRUE(contains(result.out, "[V] Upgrade Successful - Pending Activation: 1")) << result;
}

// A hung burn: once it hangs, the program's clock is moved past its ten-minute deadline; the tool's whole
// group is stopped, and the cards that failed or show nothing pending are never verified. The clock moves
// only then, with the burn the one wait under way, so the program's other time-outs (each tool's run, the
// wait for the killed tool) stay as long as a busy machine needs.
TEST_F(PldmModeTest, HungBurnIsStoppedAtItsDeadlineAndFailedCardsAreNotVerified) {
    ASSERT_FALSE(SteppedClock::library().empty()) << "libfaketime is missing: run scripts/setup.sh";
    CardSpec hanging = vt4_card(0x21, 0);
    hanging.nic_burn = NicBurnSpec{};
    hanging.nic_burn->hang_after = 2;
    CardSpec no_pending = vt4_card(0x22, 1);
    no_pending.nic_burn = NicBurnSpec{};
    no_pending.nic_burn->shows_pending = false;
    host.add_card(hanging);
    host.add_card(no_pending);
    host.add_card(vt4_card(0x23, 2));
    host.write_file(kPackage, shared_package("vt4-bundle.fwpkg"));
    const SteppedClock clock(host);

    const auto started = std::chrono::steady_clock::now();
    const RunResult result =
        host.run_shell(clock.program_env() + "\"$KORA_BINARY\" --pldm " + std::string(kPackage) +
                           " & program=$!\n"
                           "for _ in $(seq 1200); do [ -s \"$KORA_SIM_HOST/nic_burn_pids.jsonl\" ] && break; "
                           "sleep 0.05; done\n" +
                           SteppedClock::set_to("+700") + "\nwait $program\n",
                       kPatient);
    const auto took = std::chrono::steady_clock::now() - started;

    ASSERT_TRUE(result.exited_with(1)) << result;
    EXPECT_LT(took, std::chrono::seconds(90));
    EXPECT_TRUE(contains(result.out, "Command timed out after 600")) << result;
    EXPECT_TRUE(contains(result.out, "[V] Upgrade Successful - Pending Activation: 1"));
    EXPECT_TRUE(contains(result.out, "[X] Installation Failed: 1\n      - 0000:21:00.0"));
    EXPECT_TRUE(contains(result.out, "[X] Verification Mismatch: 1"));
    EXPECT_TRUE(contains(result.out, std::string(kTerminating) + "1!"));
    EXPECT_TRUE(contains(result.out, kDumpLine));
    // The hung tool and the helper it started were stopped with their process group.
    EXPECT_EQ(json_lines(host.dir() / "nic_burn_pids.jsonl").size(), 1u) << "the burn hung";
    EXPECT_EQ(result.left_running, std::vector<std::string>{}) << result;
}

}  // namespace
}  // namespace kora_installer::e2e
