// The comparison of discovered cards with target versions, and the configuration-change check, inside
// simulated hosts: buckets and exit statuses from what the card tools report, the report of pending
// configuration with each card's reset advice, and card texts that reach the terminal spelled out.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "card_host.hpp"
#include "simulated_host_test.hpp"
#include "support/file_text.hpp"

namespace kora_installer::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The default versions of the simulated cards; VT2 cards are held at the NIC version that their mixed-host
// variant has pending.
const std::vector<std::string> kDefaultTargets{
    "SHARED_ATF=4.10.0-37",  "SHARED_UEFI=4.10.0-37", "VT2_NIC_FW=24.42.1010", "VT3_NIC_FW=32.41.1000",
    "VT4_NIC_FW=40.44.1020", "VT3_BMC_FW=25.04-3",    "VT3_CEC_FW=00.02.0151",
};

// Runs the probe's compare command and returns its JSON result. The probe itself has to exit with
// 0 whatever the comparison finds; the status that the comparison calls for is in the exit_code
// field.
Json run_compare(SimulatedHost& host, std::vector<std::string> args) {
    args.insert(args.begin(), "compare");
    RunOptions options;
    options.timeout = std::chrono::seconds(120);
    const RunResult result = host.run_program(KORA_CARD_PROBE, args, options);
    EXPECT_TRUE(result.exited_with(0)) << result;
    const auto found = probe_result(result);
    EXPECT_TRUE(found) << result;
    if (!found) return Json::object();
    Json got = *found;
    // The summary arrives as a string that itself holds JSON, so it is parsed a second time and
    // put back as an object that the tests can index.
    got["summary"] = Json::parse(got["summary"].get<std::string>());
    return got;
}

// Keeps the order of the report, so comparing the result with a list checks the order of the
// entries as well as their presence.
std::vector<std::string> addresses(const Json& entries) {
    std::vector<std::string> list;
    for (const auto& entry : entries) list.push_back(entry["pci_address"]);
    return list;
}

// The parameter is the number of mixed cards put into the host.
class ComparisonOfMixedHosts : public SimulatedHostTest, public ::testing::WithParamInterface<int> {};

// The mixed cards cycle through: a VT3 at target; a VT2 whose ATF and UEFI versions card set-up does not
// read and whose NIC waits at the target; a VT4 at target; a VT3 whose ATF and UEFI wait at the target;
// a VT3 split card (two card objects) at target.
TEST_P(ComparisonOfMixedHosts, EveryCardLandsInItsBucket) {
    add_mixed_cards(host.cards(), GetParam());
    std::vector<std::string> matching, pending, unavailable;
    for (std::size_t index = 0; index < host.cards().cards().size(); ++index) {
        const CardSpec& card = host.cards().cards()[index];
        // The position in the cycle gives the bucket. With 8 cards, indexes 1 and 6 are
        // unavailable, 3 is pending and 0, 2, 4, 5 and 7 match; the split card at 4 adds its
        // second address, which makes six matching entries and nine in total.
        switch (index % 5) {
            case 1:
                unavailable.push_back(card.address);
                break;
            case 3:
                pending.push_back(card.address);
                break;
            default:
                matching.push_back(card.address);
                if (card.split_address) matching.push_back(*card.split_address);
        }
    }
    // A split card's second address was added right after its first, ahead of cards with lower
    // addresses, while the report lists addresses in order. The other two lists hold one address
    // per card and are compared as built.
    std::sort(matching.begin(), matching.end());

    const Json got = run_compare(host, kDefaultTargets);
    const Json& summary = got["summary"];
    EXPECT_EQ(addresses(summary["matching_devices"]), matching);
    EXPECT_EQ(addresses(summary["pending_activation_devices"]), pending);
    EXPECT_EQ(addresses(summary["unavailable_devices"]), unavailable);
    EXPECT_EQ(summary["mismatched_devices"], Json::array());
    EXPECT_EQ(summary["mixed_devices"], Json::array());
    // The total counts card objects, so a split card counts twice.
    EXPECT_EQ(summary["statistics"]["total"], matching.size() + pending.size() + unavailable.size());
    EXPECT_EQ(summary["statistics"]["3ps_issue"], 0);
    // A single card is a VT3 at target and gives 0; hosts of 8 and 32 contain VT2 cards that can't
    // be read and give 2. Cards that merely wait for activation don't raise the status.
    EXPECT_EQ(got["exit_code"], unavailable.empty() ? 0 : 2);

    for (const auto& entry : summary["pending_activation_devices"]) {
        EXPECT_EQ(entry["pending_components"], Json::array({"atf", "uefi"}));
        EXPECT_EQ(entry["component_details"]["atf"],
                  Json({{"target", "4.10.0-37"}, {"running", "4.9.2-11"}, {"pending", "4.10.0-37"}}));
    }
    for (const auto& entry : summary["unavailable_devices"]) {
        EXPECT_EQ(entry["device_type"], "VT2");
        EXPECT_EQ(entry["failed_components"], Json::array({"atf", "uefi"}));
        // An unreadable component has an error entry and no pending entry, and the comparison of
        // the whole object fails if either changes.
        EXPECT_EQ(entry["component_details"]["uefi"],
                  Json({{"target", "4.10.0-37"}, {"running", "N/A"}, {"error", "Failed to fetch version"}}));
    }
    // This covers cards in every bucket: a VT2 is unavailable because of its ATF and UEFI, yet its
    // NIC, waiting at the target, must still be judged on its own as pending_match.
    for (const auto& card : got["cards"]) {
        if (card["components"].contains("nic") && card["components"]["nic"]["pending"].is_string()) {
            EXPECT_EQ(card["components"]["nic"]["state"], "pending_match") << card;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, ComparisonOfMixedHosts, ::testing::Values(1, 8, 32));

using Comparison = SimulatedHostTest;

// One card runs NIC version 40.44.1020 and has 40.45.0001 pending; only the target and the mode
// vary, so each row shows what that choice alone does to the state and the status.
TEST_F(Comparison, ExitStatusFollowsTheTargets) {
    CardSpec vt4 = card_of(CardType::VT4, 0x05, 1);
    vt4.firmware["nic"] = {"40.44.1020", "40.45.0001"};
    host.add_card(vt4);
    struct Case {
        std::vector<std::string> args;
        std::string state;
        int exit_code;
        bool pending_ready;
    };
    // A target equal to the running version matches even though another is pending. The pending
    // version as target gives pending_match, or a plain match with --runtime, and 40.50.1000
    // equals neither. Match and pending_match give 0, mismatch 1 and unavailable 2.
    const std::vector<Case> cases{
        {{"VT4_NIC_FW=40.44.1020"}, "match", 0, false},
        {{"VT4_NIC_FW=40.45.0001"}, "pending_match", 0, true},
        {{"--runtime", "VT4_NIC_FW=40.45.0001"}, "match", 0, false},
        {{"VT4_NIC_FW=40.50.1000"}, "mismatch", 1, false},
        {{"VT3_NIC_FW=40.44.1020"}, "unavailable", 2, false},  // the table has no VT4 target
    };
    for (const Case& c : cases) {
        const Json got = run_compare(host, c.args);
        ASSERT_EQ(got["cards"].size(), 1u) << got;
        const Json& card = got["cards"][0];
        EXPECT_EQ(card["components"]["nic"]["state"], c.state) << c.args.back();
        // The pending version is reported alike in each case, including the one where the card's
        // type has no target.
        EXPECT_EQ(card["components"]["nic"]["pending"], "40.45.0001");
        EXPECT_EQ(card["pending_ready"], c.pending_ready) << c.args.back();
        EXPECT_EQ(got["exit_code"], c.exit_code) << c.args.back();
    }
}

// A card with both an unreadable and a mismatched component belongs in the mixed bucket, and the
// mismatch decides the status: 1, not the 2 that unreadable components alone would give.
TEST_F(Comparison, UnreadableAndMismatchedComponentsOnOneCardAreMixed) {
    CardSpec vt3 = card_of(CardType::VT3, 0x03);
    vt3.firmware["cec"] = {std::nullopt, std::nullopt};
    vt3.firmware["bmc"] = {"25.04-3", "25.10-1"};
    host.add_card(vt3);
    std::vector<std::string> targets = kDefaultTargets;
    // The defaults already hold VT3_BMC_FW=25.04-3, which the card is running. The entry added
    // last has to win, or the BMC would match and the card wouldn't be mixed.
    targets.push_back("VT3_BMC_FW=26.01-1");
    const Json got = run_compare(host, targets);
    const Json& summary = got["summary"];
    ASSERT_EQ(summary["mixed_devices"].size(), 1u) << summary;
    const Json& entry = summary["mixed_devices"][0];
    EXPECT_EQ(entry["mismatched_components"], Json::array({"bmc"}));
    // Neither the running 25.04-3 nor the pending 25.10-1 equals 26.01-1. The details cover the
    // mismatched component only; the unreadable one appears just in its own list.
    EXPECT_EQ(entry["component_details"],
              Json({{"bmc", {{"target", "26.01-1"}, {"running", "25.04-3"}, {"pending", "25.10-1"}}}}));
    EXPECT_EQ(entry["unavailable_components"], Json::array({"cec"}));
    EXPECT_EQ(summary["statistics"]["mixed"], 1);
    EXPECT_EQ(got["exit_code"], 1);
}

// The first and third parameters differ in their last value and count as changes. The second has
// the same value throughout and the extra flag set, and it must not appear in the report, so the
// expected count is 2.
std::vector<NvParameter> changed_parameters() {
    return {{"SRIOV_EN", "False(0)", "False(0)", "True(1)"},
            {"ADVANCED_TESTABILITY", "False(0)", "False(0)", "False(0)", true},
            {"NUM_OF_VFS", "8", "8", "16"}};
}

// Seven cards take the check through its outcomes: changes with three kinds of reset advice, no
// changes, no device path, and a failing query. A card that can't be checked must not stop the
// ones after it.
TEST_F(Comparison, ConfigChangeCheckReportsEachCardWithItsReset) {
    CardSpec level_3 = card_of(CardType::VT3, 0x03);
    level_3.nvconfig = changed_parameters();
    host.add_card(level_3);
    CardSpec unchanged = card_of(CardType::VT3, 0x04, 1);
    host.add_card(unchanged);
    CardSpec level_4 = card_of(CardType::VT3, 0x05, 2);
    level_4.nvconfig = {{"NUM_OF_VFS", "8", "8", "4"}};
    // These lists offer no level 3 reset, so the advice falls to level 4: a reset with -l 1 -t 4,
    // the highest level and type listed, and then a reboot. The first card keeps the default lists
    // and gets the level 3 command.
    level_4.reset_levels = {0, 1};
    level_4.reset_types = {0, 4};
    level_4.reset_sync = {0};
    host.add_card(level_4);
    CardSpec vt4 = card_of(CardType::VT4, 0x06, 3);
    // A VT4 card's change is reported like the others, but its advice is a power cycle and no
    // reset command, since its reset capabilities count as unknown.
    vt4.nvconfig = {{"LINK_TYPE", "ETH(2)", "ETH(2)", "IB(1)"}};
    host.add_card(vt4);
    CardSpec no_path = card_of(CardType::VT3, 0x07, 4);
    // Without an entry in the PDT status the card has no path to query, so the check reports that
    // in place of a result.
    no_path.in_pdt_status = false;
    host.add_card(no_path);
    CardSpec failing = card_of(CardType::VT3, 0x08, 5);
    // The pattern is tied to the end of the arguments and so fails only this card's calls that end
    // in the query. The message holds real escape bytes, which the terminal output and the run log
    // must treat differently.
    failing.rules.push_back(CardRule::fails("cvxconfig", "-e q$", 1, "-E- \x1b[31mdevice busy\x1b[0m\n"));
    host.add_card(failing);
    host.add_card(hostile_card(host, 0x09));

    const RunResult result = host.run_program(KORA_CARD_PROBE, {"config-changes"});
    // The status stays 0 although two of the seven cards couldn't be checked.
    ASSERT_TRUE(result.exited_with(0)) << result;
    const auto found = probe_result(result);
    ASSERT_TRUE(found) << result;
    // Only cards with changes are listed. Unchanged cards and failed ones are both absent here, so
    // the printed text is what tells them apart.
    EXPECT_EQ(*found, Json::parse(R"([
        {"address": "0000:03:00.0", "changed": ["SRIOV_EN", "NUM_OF_VFS"]},
        {"address": "0000:05:00.0", "changed": ["NUM_OF_VFS"]},
        {"address": "0000:06:00.0", "changed": ["LINK_TYPE"]}])"));

    // The number in the first two names is the reset level, not the bus: pdt_4 belongs to the card
    // at 05, which is third in the host, and the unchanged card at 04 needs no path.
    const std::string pdt_3 = host.cards().cards()[0].pdt_path(), pdt_4 = host.cards().cards()[2].pdt_path(),
                      pdt_vt4 = host.cards().cards()[3].pdt_path();
    // One unbroken text fixes the order of the cards, the blank lines and the wording together. In
    // the failing card's line the escape byte is expected as the four characters \x1b, and the
    // message's own newline causes the blank line after it.
    const std::string expected =
        "Checking configuration changes on 7 device(s)...\n\n"
        "Analyzing device 0000:03:00.0...\n  \u2705 Found 2 parameter change(s)\n"
        "Analyzing device 0000:04:00.0...\n  \u2705 No configuration changes\n"
        "Analyzing device 0000:05:00.0...\n  \u2705 Found 1 parameter change(s)\n"
        "Analyzing device 0000:06:00.0...\n  \u2705 Found 1 parameter change(s)\n"
        "Analyzing device 0000:07:00.0...\n"
        "  \u274c Config query failed: No PDT address for 0000:07:00.0 - cannot analyze config changes\n"
        "Analyzing device 0000:08:00.0...\n"
        "  \u274c Config query failed: Failed to query device configuration for 0000:08:00.0: "
        "-E- \\x1b[31mdevice busy\\x1b[0m\n\n"
        "Analyzing device 0000:09:00.0...\n  \u2705 No configuration changes\n"
        "CONFIGURATION CHANGES DETECTED\n" +
        std::string(80, '=') +
        "\n\u26a0\ufe0f  Some devices have NVCONFIG changes requiring reset activation.\n\n"
        "- Device: 0000:03:00.0 (PDT: " +
        pdt_3 +
        ")\n"
        "   Changed Parameters: 2\n"
        "   * SRIOV_EN: False(0) \u2192 True(1)\n"
        "   * NUM_OF_VFS: 8 \u2192 16\n"
        "   Reset Required: VENTARO_REBOOT (Level 3)\n"
        "   Command: cvxfwreset -d " +
        pdt_3 +
        " -y -l 3 --sync 1 r\n\n"
        "- Device: 0000:05:00.0 (PDT: " +
        pdt_4 +
        ")\n"
        "   Changed Parameters: 1\n"
        "   * NUM_OF_VFS: 8 \u2192 4\n"
        "   Reset Required: SYSTEM_LEVEL_RESET (Level 4)\n"
        "   Steps:\n"
        "     1. cvxfwreset -d " +
        pdt_4 +
        " -l 1 -t 4 r\n"
        "     2. reboot  # Warm reboot required\n\n"
        "- Device: 0000:06:00.0 (PDT: " +
        pdt_vt4 +
        ")\n"
        "   Changed Parameters: 1\n"
        "   * LINK_TYPE: ETH(2) \u2192 IB(1)\n"
        "   Reset Required: Power cycle (capabilities unknown)\n\n" +
        std::string(80, '=') + "\n";
    // Other output may come before or after the report, so it is searched for instead of compared
    // whole.
    EXPECT_NE(result.out.find(expected), std::string::npos) << result.out;
    // Preparing the advice and running the queries for the hostile card must not have started the
    // sentinel tool.
    EXPECT_TRUE(host.calls_of(kSentinelTool).empty()) << result;

    ASSERT_EQ(host.log_dirs().size(), 1u);
    const fs::path run_dir = host.log_dirs().back();
    // Here the escapes are real bytes, unlike the spelled-out form on the terminal: the log has to
    // preserve exactly what the tool printed.
    EXPECT_NE(testing::read_file(run_dir / "VT_Upgrade.log").find("-E- \x1b[31mdevice busy\x1b[0m\n"),
              std::string::npos)
        << "the run log keeps the card's text as read";
    // A changed card, the failing one and the hostile one each need a saved query log in their own
    // folder, so a failed query leaves its output behind too. If the folder doesn't exist, the
    // directory iterator throws and the test fails there.
    for (const char* address : {"0000_03_00.0", "0000_08_00.0", "0000_09_00.0"}) {
        bool logged = false;
        const fs::path folder = run_dir / (std::string("VT_") + address + "_logs");
        for (const auto& entry : fs::directory_iterator(folder))
            logged = logged || entry.path().filename().string().starts_with(std::string("VT_") + address +
                                                                            "_cvxconfig_config_changes_");
        EXPECT_TRUE(logged) << folder;
    }
}

}  // namespace
}  // namespace kora_installer::e2e
