// The in-band NIC firmware update on simulated VT4 cards in NIC mode, through card_probe: the image cut out
// of the shared test packages, signed once when it lacks the signature, burned card by card with the
// progress on the terminal only, and each card counted as verified only when it shows the package's version
// pending. A burn that hangs is stopped at its (shortened) deadline with nothing of it left running.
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
using NicUpdateTest = SimulatedHostTest;

const RunOptions kPatient{std::chrono::milliseconds(120000), ""};
// The space is only for reading; magic_hex() takes it out before the value is compared with a
// burn's head_hex. What remains is 32 digits, the first 16 bytes expected of a burned image.
constexpr const char* kMagicHex = "445646571357 9bdf2468ace00f1e2d3c";

std::string magic_hex() {
    std::string hex(kMagicHex);
    std::erase(hex, ' ');
    return hex;
}

// Binary mode keeps the package's bytes unchanged. A file that cannot be opened gives an empty
// string, not an error, so a wrong name shows up only later, in the run's result.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Starts with nothing pending, so a pending version seen after the run can only come from the
// burn.
CardSpec nic_card(int bus, int index) {
    CardSpec card = card_of(CardType::VT4, bus, index);
    card.firmware["nic"] = {"32.40.1000", std::nullopt};
    return card;
}

std::string run_log(const SimulatedHost& host) {
    return testing::read_file(host.log_dirs().at(0) / "VT_Upgrade.log");
}

struct PackageCase {
    const char* file;
    // Expected for the whole run, not for each card: 4 when the package's image lacks the
    // signature, 0 when it already carries it.
    std::size_t word_writes;
};

class NicUpdatePackages : public NicUpdateTest, public ::testing::WithParamInterface<PackageCase> {};

TEST_P(NicUpdatePackages, ImageIsSignedOnceAndEveryCardShowsThePackagesVersionPending) {
    CardSpec first = nic_card(0x21, 0);
    first.nic_burn = NicBurnSpec{};
    first.nic_burn->progress = {0, 40, 100, 104};  // the tool's own count runs past 100
    host.add_card(first);
    host.add_card(nic_card(0x22, 1));
    host.write_file("/tmp/package.fwpkg", read_bytes(fs::path(KORA_TESTDATA_DIR) / "pldm" / GetParam().file));

    const RunResult result =
        host.run_program(KORA_CARD_PROBE, {"nic-update", "/tmp/package.fwpkg"}, kPatient);

    ASSERT_TRUE(result.exited_with(0)) << result;
    // The exit status is asserted first because the result is dereferenced here without a check.
    const nlohmann::json probe = *probe_result(result);
    EXPECT_EQ(probe["all_ok"], true) << probe;
    EXPECT_EQ(probe["successful"], (nlohmann::json{"0000:21:00.0", "0000:22:00.0"}));
    EXPECT_EQ(probe["target"], "32.47.1026");
    // The pair is the running version, then the pending one: the burn leaves 32.40.1000 running
    // until activation.
    EXPECT_EQ(probe["cards"]["0000:21:00.0"], (nlohmann::json{"32.40.1000", "32.47.1026"}));
    EXPECT_EQ(probe["temp_dirs_left"], 0);
    EXPECT_EQ(ignis_word_writes(host).size(), GetParam().word_writes)
        << "the signature is written once per run";
    const auto burns = json_lines(host.dir() / "nic_burns.jsonl");
    ASSERT_EQ(burns.size(), 2u);
    // Holds for both packages, whether the signature was written during the run or came with the
    // image.
    for (const auto& burn : burns) EXPECT_EQ(burn["head_hex"], magic_hex()) << burn;

    EXPECT_NE(result.out.find("Target NIC FW version: 32.47.1026"), std::string::npos) << result;
    EXPECT_NE(result.out.find("[V] Upgrade Successful - Pending Activation: 2"), std::string::npos);
    // The failure and mismatch headings both begin with [X], so its absence rules out either for
    // both cards.
    EXPECT_EQ(result.out.find("[X]"), std::string::npos);
    EXPECT_NE(result.out.find("104%|"), std::string::npos) << "the bar shows the tool's value as printed";
    EXPECT_NE(result.out.find("| 104/100%"), std::string::npos);
    const std::string log = run_log(host);
    EXPECT_NE(log.find("NOTE: NIC FW has been burned but not activated."), std::string::npos);
    EXPECT_EQ(log.find("Burning NIC FW"), std::string::npos) << "the bar stays out of the run log";
}

INSTANTIATE_TEST_SUITE_P(SharedPackages, NicUpdatePackages,
                         ::testing::Values(PackageCase{"vt4-bundle.fwpkg", 4},
                                           PackageCase{"vt4-nic-with-signature.fwpkg", 0}),
                         [](const ::testing::TestParamInfo<PackageCase>& info) {
                             // Test names may not contain dashes or dots, so vt4-bundle.fwpkg
                             // becomes vt4_bundle.
                             std::string name = fs::path(info.param.file).stem().string();
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// Four cards, one for each ending: the good one is verified, the failing one exits with 3, the
// hanging one is stopped at the deadline, and the last burns without showing a pending version.
// The summary must therefore count 1 verified, 2 failed and 1 mismatch.
TEST_F(NicUpdateTest, FailedHungAndUnreadableBurnsAreNeverCountedAsVerified) {
    CardSpec good = nic_card(0x21, 0);
    CardSpec failing = nic_card(0x22, 1);
    failing.nic_burn = NicBurnSpec{};
    failing.nic_burn->exit = 3;
    failing.nic_burn->undecodable = true;
    failing.nic_burn->closing_text = "-E- flash write error\n";
    CardSpec hanging = nic_card(0x23, 2);
    hanging.nic_burn = NicBurnSpec{};
    hanging.nic_burn->hang_after = 2;
    CardSpec no_pending = nic_card(0x24, 3);
    no_pending.nic_burn = NicBurnSpec{};
    no_pending.nic_burn->shows_pending = false;
    for (const CardSpec& card : {good, failing, hanging, no_pending}) host.add_card(card);
    host.write_file("/tmp/package.fwpkg",
                    read_bytes(fs::path(KORA_TESTDATA_DIR) / "pldm" / "vt4-bundle.fwpkg"));

    const auto started = std::chrono::steady_clock::now();
    // The deadline holds for every card's burn, on a clock the test holds: the cards burn one after another,
    // and once the hung burn hangs, the clock moves past its deadline, however long the others took.
    const SteppedClock clock(host);
    // The leap waits until the pid file has content, which only the hanging burn writes, so the
    // earlier burns do not lose time to it. A step of 100 seconds is enough to pass the 60-second
    // burn timeout at once.
    const RunResult result = host.run_shell(
        SteppedClock::leap_when(SteppedClock::program_env("card_probe") +
                                    "\"$KORA_CARD_PROBE\" nic-update --burn-timeout 60 --wait-slice 0.5 "
                                    "/tmp/package.fwpkg",
                                "[ -s \"$KORA_SIM_HOST/nic_burn_pids.jsonl\" ]", "+100"),
        kPatient);
    const auto took = std::chrono::steady_clock::now() - started;

    // The probe exits with 0 even though cards failed; their outcome is in its JSON and in the
    // printed summary.
    ASSERT_TRUE(result.exited_with(0)) << result;
    const nlohmann::json probe = *probe_result(result);
    EXPECT_EQ(probe["all_ok"], false);
    // This list holds the cards whose burn succeeded, so 0000:24:00.0 is in it although it shows
    // nothing pending; that mismatch appears in all_ok and in the summary instead.
    EXPECT_EQ(probe["successful"], (nlohmann::json{"0000:21:00.0", "0000:24:00.0"}));
    EXPECT_EQ(probe["cards"]["0000:24:00.0"], (nlohmann::json{"32.40.1000", "N/A"}));
    EXPECT_EQ(probe["temp_dirs_left"], 0);
    // Measured on the test's own clock, which the leap does not move: finishing under 60 seconds
    // shows that the deadline was reached by the leap and not by waiting it out.
    EXPECT_LT(took, std::chrono::seconds(60));

    EXPECT_NE(result.out.find("[V] Upgrade Successful - Pending Activation: 1"), std::string::npos) << result;
    // One string across the line breaks also pins the end of the list: the mismatch heading must
    // follow the second failed card directly, so no third card can be listed as failed.
    EXPECT_NE(result.out.find("[X] Installation Failed: 2\n      - 0000:22:00.0 (PSID: VTR0004000001)\n"
                              "      - 0000:23:00.0 (PSID: VTR0004000002)\n[X] Verification Mismatch: 1\n"),
              std::string::npos);
    EXPECT_NE(result.out.find("  [0000:22:00.0] ERROR: Failed to burn NIC FW: "), std::string::npos);
    EXPECT_NE(result.out.find("\xEF\xBF\xBD"), std::string::npos) << "undecodable bytes show as U+FFFD";
    EXPECT_NE(result.out.find("-E- flash write error"), std::string::npos);
    EXPECT_NE(result.out.find("Command timed out after 60.0 seconds"), std::string::npos);

    // The hung tool and the helper it started were stopped with their process group.
    EXPECT_EQ(json_lines(host.dir() / "nic_burn_pids.jsonl").size(), 1u) << "the burn hung";
    EXPECT_EQ(result.left_running, std::vector<std::string>{}) << result;
}

// The version holds a command substitution, backticks, a semicolon and both kinds of quotes. Were
// a shell to interpret any of the three sentinel commands, the fake tool would record a call, so
// an empty call list shows that the text stayed data.
TEST_F(NicUpdateTest, APackageVersionWithShellTextRunsNothing) {
    const std::string version = "7.0 $(kora-sentinel) `kora-sentinel`;kora-sentinel 'q' \"d\"";
    testing::PldmPackageBuilder package;
    package.components.push_back({.version = version, .image = std::string(64, '\x5a')});
    host.fake_tool(kSentinelTool).on_any().prints("sentinel ran\n");
    CardSpec card = nic_card(0x21, 0);
    card.nic_burn = NicBurnSpec{};
    // The card must show the very same string pending, or verification would fail; all_ok thus
    // also shows that the version was compared with its quotes and spaces intact.
    card.nic_burn->pending_version = version;
    host.add_card(card);
    host.write_file("/tmp/package.fwpkg", package.build());

    const RunResult result =
        host.run_program(KORA_CARD_PROBE, {"nic-update", "/tmp/package.fwpkg"}, kPatient);

    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_EQ(probe_result(result)->at("all_ok"), true) << result;
    EXPECT_TRUE(host.calls_of(kSentinelTool).empty());
    // The image is 64 equal bytes without a signature, so the four writes are expected here too,
    // and the burned head must be the signature instead of the filler.
    EXPECT_EQ(ignis_word_writes(host).size(), 4u);
    const auto burns = json_lines(host.dir() / "nic_burns.jsonl");
    ASSERT_EQ(burns.size(), 1u);
    EXPECT_EQ(burns[0]["head_hex"], magic_hex());
}

}  // namespace
}  // namespace kora_installer::e2e
