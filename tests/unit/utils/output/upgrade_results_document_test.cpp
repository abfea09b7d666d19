/*
 * Builds the upgrade results document from verified and failed cards and checks its summary, its
 * list of serials and the block for each card. The main test writes the document as YAML and reads
 * it back, so quoting and value types are covered along with the content. Reset advice is not
 * passed to the builder: it is stored beforehand in shared state, which the fixture clears after
 * each test. The last test checks one component's block on its own, without cards.
 */
#include "kora_installer/utils/output/upgrade_results_document.hpp"

#include <gtest/gtest.h>

#include "install_reports_fixture.hpp"
#include "kora_installer/utils/firmware/reset_manager.hpp"
#include "kora_installer/utils/output/export.hpp"
#include "yaml_read_back.hpp"

namespace kora_installer::utils::output {
namespace {

using device::FirmwareComponent;
using nlohmann::ordered_json;
using testing::card;
using testing::read_back_yaml;
using testing::set_after;
using testing::upgraded_vt3;
using testing::verified;

class UpgradeResultsDocument : public ::testing::Test {
  protected:
    // Stored advice outlives a test, and left in place it could add reset members to the cards of
    // the next one.
    void TearDown() override { firmware::clear_reset_analysis(); }
};

// The members that open a card's block, verified or failed, in the order in which the document
// writes them.
ordered_json metadata(const char* address) {
    return {{"PSID", "VT_0000000042"}, {"Part_Number", "N/A"}, {"PCI_Address", address},
            {"TBUS", "N/A"},           {"Mode", "N/A"},        {"Zero_Trust", "DISABLED"}};
}

// New keys go to the end in the order given; a key already present would keep its place and take
// the new value.
ordered_json with(ordered_json block, const ordered_json& extra) {
    for (const auto& [key, value] : extra.items()) block[key] = value;
    return block;
}

// The addresses hold hexadecimal letters: the document writes addresses bare, and a YAML 1.1 reader reads
// an all-digit one as a number.
TEST_F(UpgradeResultsDocument, ReadsBackWithTheStoredResetAdviceAndTheFailedCards) {
    auto pending = upgraded_vt3("0000:3b:00.0", "SN1");
    // NIC still runs 32.41.1000 while the target 32.42.1000 waits for a reset, so the card counts
    // as pending activation and its status is Success.
    set_after(*pending, FirmwareComponent::NIC, "32.41.1000", "32.42.1000");
    pending->set_hw_3p_switch_faulty(true);
    auto mismatched = upgraded_vt3("0000:af:00.0", "SN2");
    // The BMC came up as 25.03 while the target is 25.04, with nothing pending, so this card is a
    // mismatch and Failed.
    set_after(*mismatched, FirmwareComponent::BMC, "25.03");
    // Without a serial number the card is filed under N/A in the errors, the device list and its
    // own block.
    auto failed = card("vt3", "0000:b0:00.0", std::nullopt, "VT_0000000042");
    failed->set_hw_3p_switch_faulty(true);
    // Has to be stored before the document is built. Only the first card is named, so only that
    // one gets a method and a command; its own reason is written in place of the general one.
    firmware::store_reset_analysis(
        firmware::PoolResetStrategy{.method = firmware::ResetMethod::SYSTEM_LEVEL_RESET,
                                    .level = "3",
                                    .reason = "1 device(s) need a reset",
                                    .command = "cvxfwreset -d <device> -l 3 r",
                                    .all_devices = {"0000:3b:00.0"}},
        firmware::DeviceReasons{{"0000:3b:00.0", "Pending NIC_FW"}});

    const ordered_json document = read_back_yaml(_convert_to_yaml(
        build_upgrade_results_document({verified(pending), verified(mismatched)}, {failed})));

    ASSERT_TRUE(document.is_object());
    // The totals cover the two verified cards, but 3ps_issue also counts the failed one: the
    // flagged cards are 0000:3b:00.0 and 0000:b0:00.0.
    EXPECT_EQ(document["Summary"]["Statistics"], (ordered_json{{"total", 2},
                                                               {"matching", 0},
                                                               {"pending_activation", 1},
                                                               {"mismatched", 1},
                                                               {"unavailable", 0},
                                                               {"mixed", 0},
                                                               {"3ps_issue", 2}}));
    EXPECT_EQ(document["Summary"]["Not_Matching_Devices"]["Installation_Errors"],
              (ordered_json{
                  {"N/A", {{"PCI_Address", "0000:b0:00.0"}, {"PSID", "VT_0000000042"}, {"Type", "VT3"}}}}));
    // Verified cards come first in their given order, failed ones after them.
    EXPECT_EQ(document["Device"], (ordered_json{"SN1", "SN2", "N/A"}));

    const ordered_json component_names = {"ATF", "UEFI", "NIC_FW", "BMC", "CEC"};
    // Only NIC_FW has a pending version, so it alone splits Post Upgrade into a running and a
    // pending key.
    EXPECT_EQ(
        document["SN1"],
        with(
            metadata("0000:3b:00.0"),
            {{"Status", "Success"},
             {"3PS_Issue", true},
             {"Component", component_names},
             {"Pending", {"NIC_FW"}},
             {"ATF", {{"Pre Upgrade", "4.9.0"}, {"Target (Offline)", "4.10.0"}, {"Post Upgrade", "4.10.0"}}},
             {"UEFI",
              {{"Pre Upgrade", "4.9.0-7"}, {"Target (Offline)", "4.10.0-42"}, {"Post Upgrade", "4.10.0-42"}}},
             {"NIC_FW",
              {{"Pre Upgrade", "32.41.1000"},
               {"Target (Offline)", "32.42.1000"},
               {"Post Upgrade (Running)", "32.41.1000"},
               {"Post Upgrade (Pending)", "32.42.1000"}}},
             {"BMC", {{"Pre Upgrade", "25.01"}, {"Target (Offline)", "25.04"}, {"Post Upgrade", "25.04"}}},
             {"CEC",
              {{"Pre Upgrade", "00.02.0190"},
               {"Target (Offline)", "00.02.0195"},
               {"Post Upgrade", "00.02.0195"}}},
             {"ResetRequired", true},
             {"ResetMethod", "SYSTEM_LEVEL_RESET"},
             {"ResetCommand", "cvxfwreset -d <device> -l 3 r"},
             {"ResetReason", "Pending NIC_FW"}}));
    EXPECT_EQ(document["SN2"]["Status"], "Failed");
    // Pending holds a list of component names when there are some and false when there are none,
    // so a reader has to expect both types.
    EXPECT_EQ(document["SN2"]["Pending"], false);
    EXPECT_EQ(document["SN2"]["ResetRequired"], false);
    EXPECT_FALSE(document["SN2"].contains("ResetMethod"));
    // A failed card has no component or reset members, just the metadata, its status and the
    // switch flag.
    EXPECT_EQ(document["N/A"], with(metadata("0000:b0:00.0"), {{"Status", "Failed"}, {"3PS_Issue", true}}));
}

// Failed cards alone do not bring in a Summary; they are still listed and get their blocks. With
// no cards at all, an empty Device list is what remains.
TEST_F(UpgradeResultsDocument, WithoutVerifiedCardsThereIsNoSummary) {
    auto failed = card("vt3", "0000:b0:00.0", "SN9", "VT_0000000042");
    const ordered_json document = build_upgrade_results_document({}, {failed});
    EXPECT_EQ(document, (ordered_json{{"Device", {"SN9"}},
                                      {"SN9", with(metadata("0000:b0:00.0"),
                                                   {{"Status", "Failed"}, {"3PS_Issue", false}})}}));
    EXPECT_EQ(_convert_to_yaml(build_upgrade_results_document({}, {})), "Device: []\n");
}

TEST(ComponentDetails, PostKeysFollowTheRealPendingVersion) {
    struct Case {
        ComponentUpgradeEntry entry;
        ordered_json block;
    };
    // Empty texts leave their key out. In the second case N/A is not a real pending version, so
    // the key stays Post Upgrade; in the third there is no version after the upgrade, so the
    // pending 2.0 is not written either.
    const std::vector<Case> cases = {
        {{"1.0", "2.0", "2.0", std::nullopt, false},
         {{"Pre Upgrade", "1.0"}, {"Target (Offline)", "2.0"}, {"Post Upgrade", "2.0"}}},
        {{"", "", "2.0", "N/A", true}, {{"Post Upgrade", "2.0"}}},
        {{"1.0", "2.0", "", "2.0", true}, {{"Pre Upgrade", "1.0"}, {"Target (Offline)", "2.0"}}},
        {{"", "", "", std::nullopt, false}, ordered_json::object()},
    };
    for (const auto& [entry, block] : cases) EXPECT_EQ(_build_component_details(entry), block) << block;
}

}  // namespace
}  // namespace kora_installer::utils::output
