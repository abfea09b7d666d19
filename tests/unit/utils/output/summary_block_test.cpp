/*
 * Checks how a verification summary and the cards that failed to install become the summary block
 * of the results document, and how the flat list of serials is built. Small helpers make the input
 * records and the expected entries, so each test states just what differs. The groups are objects
 * keyed by serial number, which means cards sharing a key merge, while the flat list keeps
 * repeats. Comparisons of ordered_json depend on member order, so the tests also pin the order of
 * the keys.
 */
#include "kora_installer/utils/output/summary_block.hpp"

#include <gtest/gtest.h>

#include "kora_installer/utils/device/vt_device.hpp"
#include "report_cards.hpp"

namespace kora_installer::utils::output {
namespace {

using nlohmann::ordered_json;
using testing::card;

ordered_json identity(const char* address, const char* serial) {
    return {{"pci_address", address}, {"psid", "VT_0000000042"}, {"serial", serial}, {"device_type", "VT3"}};
}

// Works on its own copy of the entry and hands it back, so calls can be nested inside a list.
ordered_json with(ordered_json entry, const char* key, ordered_json value) {
    entry[key] = std::move(value);
    return entry;
}

// The statistics carry a 3ps_issue of 4 that no test expects back: the block either drops the
// figure or replaces it with its own count.
ordered_json summary_of(ordered_json matching, ordered_json mismatched, ordered_json unavailable) {
    return {{"matching_devices", std::move(matching)},
            {"mismatched_devices", std::move(mismatched)},
            {"unavailable_devices", std::move(unavailable)},
            {"statistics", {{"total", 0}, {"matching", 0}, {"3ps_issue", 4}}}};
}

// The expected form of identity(): renamed keys, no serial because that becomes the key of the
// group, and the extra members appended after the three fixed ones.
ordered_json entry(const char* address, ordered_json extra = ordered_json::object()) {
    ordered_json made = {{"PCI_Address", address}, {"PSID", "VT_0000000042"}, {"Type", "VT3"}};
    for (const auto& [key, value] : extra.items()) made[key] = value;
    return made;
}

TEST(BuildSummaryYaml, GroupsByOutcomeKeyedBySerialWithDisplayNames) {
    ordered_json summary = summary_of(
        ordered_json::array({identity("0000:03:00.0", "N/A"), identity("0000:04:00.0", "N/A")}),
        ordered_json::array({with(identity("0000:05:00.0", "SN5"), "mismatched_components", {"nic", "soc"})}),
        ordered_json::array({with(identity("0000:06:00.0", "SN6"), "failed_components", {"bmc"})}));
    // These two lists are not part of summary_of(), so the other tests show that the builder copes
    // when they are absent.
    summary["pending_activation_devices"] =
        ordered_json::array({with(identity("0000:07:00.0", "SN7"), "pending_components", {"cec"})});
    summary["mixed_devices"] =
        ordered_json::array({with(identity("0000:08:00.0", "SN8"), "mismatched_components", {"atf"})});
    // A copy to prove that the builder leaves its input as it was.
    const ordered_json untouched = summary;

    const ordered_json block = _build_summary_yaml(summary);
    EXPECT_EQ(summary, untouched);
    // Component keys turn into display names, such as nic into NIC_FW. The mixed card names no
    // failed components, so its Failed_Components is an empty list and not left out.
    EXPECT_EQ(block,
              (ordered_json{
                  {"Statistics", {{"total", 0}, {"matching", 0}}},
                  // Two cards without a serial number collapse into one entry, the later card's.
                  {"Matching_Devices", {{"N/A", entry("0000:04:00.0")}}},
                  {"Matching_Pending_Activation",
                   {{"SN7", entry("0000:07:00.0", {{"Pending_Components", {"CEC"}}})}}},
                  {"Not_Matching_Devices",
                   {{"Version_Mismatch",
                     {{"SN5", entry("0000:05:00.0", {{"Mismatched_Components", {"NIC_FW", "SOC"}}})}}},
                    {"Mismatch_And_Failed_To_Fetch",
                     {{"SN8", entry("0000:08:00.0", {{"Mismatched_Components", {"ATF"}},
                                                     {"Failed_Components", ordered_json::array()}})}}},
                    {"Failed_To_Fetch", {{"SN6", entry("0000:06:00.0", {{"Failed_Components", {"BMC"}}})}}}}},
              }));
}

TEST(BuildSummaryYaml, EmptyListsAreNullAndFailedCardsCloseTheNotMatchingGroups) {
    const ordered_json summary =
        summary_of(ordered_json::array(), ordered_json::array(), ordered_json::array());
    // The three groups stay in the block with null values when nothing falls into them.
    const ordered_json nulls = {{"Version_Mismatch", nullptr},
                                {"Mismatch_And_Failed_To_Fetch", nullptr},
                                {"Failed_To_Fetch", nullptr}};
    // Lists that are empty and lists that are absent both come out as null.
    const ordered_json empty = _build_summary_yaml(summary);
    EXPECT_EQ(empty["Matching_Devices"], nullptr);
    EXPECT_EQ(empty["Matching_Pending_Activation"], nullptr);
    EXPECT_EQ(empty["Not_Matching_Devices"], nulls);
    EXPECT_FALSE(empty.contains("3PS_Issue_Devices"));

    // Neither failed card is in the summary. The first has no rejection, so its entry has no
    // Reason; the second carries the text given to set_rejected().
    auto failed = card("vt4", "0000:af:00.0", "SN9");
    auto rejected = card("vt3", "0000:b0:00.0", "SN10");
    rejected->status.set_rejected("No PSID information");
    const ordered_json block = _build_summary_yaml(summary, {failed, rejected});
    // Installation_Errors is added after the three fixed groups, and the others stay null.
    ordered_json with_errors = nulls;
    with_errors["Installation_Errors"] = {
        {"SN9", {{"PCI_Address", "0000:af:00.0"}, {"PSID", "N/A"}, {"Type", "VT4"}}},
        {"SN10",
         {{"PCI_Address", "0000:b0:00.0"},
          {"PSID", "N/A"},
          {"Type", "VT3"},
          {"Reason", "No PSID information"}}}};
    EXPECT_EQ(block["Not_Matching_Devices"], with_errors);
}

TEST(BuildSummaryYaml, ThreePortSwitchSetJoinsVerifiedAndFailedCardsOnce) {
    ordered_json summary = summary_of(ordered_json::array(), ordered_json::array(), ordered_json::array());
    summary["three_port_switch_faulty_devices"] =
        ordered_json::array({identity("0000:03:00.0", "SN1"), identity("0000:04:00.0", "SN2")});
    // SN2 is also in the verified list but at another address, which shows whose entry is kept.
    auto both = card("vt3", "0000:13:00.0", "SN2");
    both->set_hw_3p_switch_faulty(true);
    auto unflagged = card("vt3", "0000:14:00.0", "SN3");

    // SN1 and SN2 are verified as faulty, SN2 failed as well and SN3 is not flagged. That makes
    // two distinct serials, so the count is 2, and SN2 shows the failed card's address
    // 0000:13:00.0.
    const ordered_json block = _build_summary_yaml(summary, {both, unflagged}, true);
    EXPECT_EQ(block["Statistics"], (ordered_json{{"total", 0}, {"matching", 0}, {"3ps_issue", 2}}));
    EXPECT_EQ(block["3PS_Issue_Devices"],
              (ordered_json{{"SN1", entry("0000:03:00.0")},
                            {"SN2", {{"PCI_Address", "0000:13:00.0"}, {"PSID", "N/A"}, {"Type", "VT3"}}}}));

    // With the section requested and no faulty card, the group is an empty object where the other
    // groups would be null, and the count of 0 replaces the 4 from the input.
    const ordered_json none = _build_summary_yaml(
        summary_of(ordered_json::array(), ordered_json::array(), ordered_json::array()), {}, true);
    EXPECT_EQ(none["3PS_Issue_Devices"], ordered_json::object());
    EXPECT_EQ(none["Statistics"]["3ps_issue"], 0);
}

TEST(BuildDeviceListGeneric, EverySerialInOrderFailedCardsLast) {
    auto one = card("vt3", "0000:03:00.0", "SN1");
    auto bare = card("vt2", "0000:04:00.0");
    // Repeats are kept: the card without a serial appears twice as N/A, and SN1 comes again from
    // the failed list.
    EXPECT_EQ(_build_device_list_generic({one, bare, bare}, {one}),
              (ordered_json{"SN1", "N/A", "N/A", "SN1"}));
    EXPECT_EQ(_build_device_list_generic({}), ordered_json::array());
}

}  // namespace
}  // namespace kora_installer::utils::output
