/*
 * Checks how a card's firmware versions are judged against the targets, from a single component up
 * to the whole run. One function gives a component its state; analyze_device_versions() applies it
 * to the components of the card's type and derives summary flags; the summary builder sorts the
 * resulting cards into buckets, and the exit code takes the worst of them. Helpers build cards
 * that already match their targets, so a test changes just the versions it is about. The
 * pre-install version slots are read unless install mode is chosen.
 */
#include "kora_installer/utils/device/comparison_analysis.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <tuple>

#include "kora_installer/utils/core/utils.hpp"
#include "kora_installer/utils/device/vt_device.hpp"

namespace kora_installer::utils::device {
namespace {

using Json = nlohmann::ordered_json;
using OptText = std::optional<std::string>;

// ATF and UEFI have one entry shared by the card types; the other components have one per type.
const firmware::TargetVersions kTargets{
    {"SHARED_ATF", "4.9.0"},      {"SHARED_UEFI", "4.9.0-12"},  {"VT2_NIC_FW", "24.43.1000"},
    {"VT3_NIC_FW", "32.43.1000"}, {"VT4_NIC_FW", "40.43.1000"}, {"VT3_BMC_FW", "25.10-1"},
    {"VT3_CEC_FW", "00.02.0195"}, {"VT2_BMC_FW", "25.10-1"},    {"VT2_CEC_FW", "00.02.0195"},
};

// A card whose every component runs at its target version before the install.
VTDevicePtr card_at_target(const std::string& type, const std::string& address = "0000:03:00.0") {
    // Uses the code's own component table and key lookup, so the card fits whatever its type
    // supports. An unknown type makes at() throw, and a supported component has to have a target
    // key, since the optional is dereferenced unchecked.
    auto card = std::make_shared<VTDevice>(address, type);
    for (FirmwareComponent component : SUPPORTED_COMPONENTS.at(card->device_type())) {
        const std::string version = kTargets.at(*get_target_fw_key(component, card->device_type()));
        card->firmware.set_version(component, FirmwareState::PRE_RUNNING, version);
    }
    return card;
}

// Writes both slots every time. Leaving out the last argument therefore clears an earlier pending
// version instead of keeping it.
void set_pre(VTDevice& card, FirmwareComponent component, OptText running, OptText pending = std::nullopt) {
    card.firmware.set_version(component, FirmwareState::PRE_RUNNING, std::move(running));
    card.firmware.set_version(component, FirmwareState::PRE_PENDING, std::move(pending));
}

TEST(DetermineComponentState, DecisionTable) {
    const auto U = ComponentState::UNAVAILABLE, M = ComponentState::MATCH, P = ComponentState::PENDING_MATCH,
               X = ComponentState::MISMATCH;
    // Two expected states per row: "plain" for the default call and "runtime" for the call with
    // runtime mode switched on.
    struct Case {
        OptText running, target, pending;
        ComponentState plain, runtime;
    };
    // The checks apply in order: an unusable running version, then an unusable target, then the
    // running version against the target, and last the pending one. For running 1.0, target 2.0
    // and pending 2.0, the first comparison fails and the second succeeds, giving PENDING_MATCH,
    // or MATCH in runtime mode. It is the one row where the two modes differ. When running already
    // matches, a pending 3.0 changes nothing.
    const std::vector<Case> cases{
        // No running version: the pending version is never consulted, not even in runtime mode.
        {std::nullopt, "2.0", "2.0", U, U},
        {"N/A", "2.0", "2.0", U, U},
        {"", "2.0", "2.0", U, U},
        {"Not Supported", "2.0", "2.0", U, U},
        // An error text read back in place of a version, in any letter case and inside longer texts.
        {"read failed", "2.0", std::nullopt, U, U},
        {"-E- Error: busy", "2.0", "2.0", U, U},
        {"FAILED", "FAILED", std::nullopt, U, U},
        // No target.
        {"2.0", "N/A", "2.0", U, U},
        {"2.0", "", std::nullopt, U, U},
        {"2.0", "Not Supported", std::nullopt, U, U},
        {"2.0", std::nullopt, std::nullopt, U, U},
        // A target holding the error words is a version like any other.
        {"ERROR-1", "1.0", std::nullopt, U, U},
        {"1.0", "ERROR-1.0", std::nullopt, M, M},
        // Placeholders are exact: other spellings are versions.
        {"n/a", "2.0", std::nullopt, X, X},
        {" N/A", "2.0", std::nullopt, X, X},
        {"2.0 ", "2.0", std::nullopt, M, M},
        // The loose version test, both ways.
        {"1.2.3", "1.2", std::nullopt, M, M},
        {"1.2", "1.2.3", std::nullopt, M, M},
        // Pending versions.
        {"1.0", "2.0", "2.0", P, M},
        {"2.0", "2.0", "2.0", M, M},
        {"2.0", "2.0", "3.0", M, M},
        {"1.0", "2.0", "3.0", X, X},
        {"1.0", "2.0", "", X, X},
        {"1.0", "2.0", std::nullopt, X, X},
    };
    for (const Case& c : cases) {
        // Absent versions are formatted too, so a failing row can be told from its neighbours.
        const std::string label = core::format_value(c.running) + " / " + core::format_value(c.target) +
                                  " / " + core::format_value(c.pending);
        EXPECT_EQ(_determine_component_state(c.running, c.target, c.pending), c.plain) << label;
        EXPECT_EQ(_determine_component_state(c.running, c.target, c.pending, true), c.runtime) << label;
    }
}

// The reports of pending columns call the same rule; a pending "Not Supported" counts nowhere.
TEST(RealPendingVersion, PlaceholdersAndTheRunningVersionAreNoPendingVersion) {
    // Each row holds the pending version, the running version and the expected answer. The
    // comparison is exact, unlike the loose version test: "1.0 " with a trailing space counts as a
    // real pending version over "1.0". A running "N/A" does not disqualify the pending one.
    const std::vector<std::tuple<std::string, std::string, bool>> cases{
        {"2.0", "1.0", true},  {"N/A", "1.0", false}, {"", "1.0", false},    {"Not Supported", "1.0", false},
        {"1.0", "1.0", false}, {"n/a", "1.0", true},  {"1.0 ", "1.0", true}, {"2.0", "N/A", true},
    };
    for (const auto& [pending, running, real] : cases) {
        EXPECT_EQ(is_real_pending_version(pending, running), real)
            << "'" << pending << "' over '" << running << "'";
    }
}

TEST(AnalyzeDeviceVersions, RecordsFollowTheCardTypeInComparisonOrder) {
    // The expected order is also the order of the records, because the loop below compares the
    // collected keys as a sequence.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"vt2", {"atf", "uefi", "nic"}},  // although the table holds VT2_BMC_FW and VT2_CEC_FW
        {"vt3", {"atf", "uefi", "nic", "bmc", "cec"}},
        {"vt4", {"nic"}},
    };
    for (const auto& [type, keys] : cases) {
        const DeviceComparisonResult result = analyze_device_versions(card_at_target(type), kTargets);
        std::vector<std::string> recorded;
        for (const auto& [key, record] : result.components) {
            recorded.push_back(key);
            // The name is held twice, as map key and inside the record, and the two have to agree.
            EXPECT_EQ(record.component, key);
        }
        EXPECT_EQ(recorded, keys) << type;
        // The card was built at its targets, so the list of matches must equal the full list of
        // components.
        EXPECT_EQ(result.get_matching_components(), keys) << type;
        EXPECT_TRUE(result.all_match) << type;
        EXPECT_FALSE(result.has_mismatch || result.has_unavailable || result.has_pending ||
                     result.pending_ready);
    }
}

TEST(AnalyzeDeviceVersions, PendingVersionReachesTheRecordOnlyWhenReal) {
    // Three placeholders and, last, the running version itself, which would change nothing when
    // activated. All four leave the record without a pending version.
    for (const char* pending : {"N/A", "", "Not Supported", "32.43.1000"}) {
        auto card = card_at_target("vt3");
        set_pre(*card, FirmwareComponent::NIC, "32.43.1000", pending);
        const DeviceComparisonResult result = analyze_device_versions(card, kTargets);
        const ComponentComparisonRecord& nic = result.components.at("nic");
        EXPECT_EQ(nic.pending, std::nullopt) << pending;
        EXPECT_FALSE(result.has_pending) << pending;
        EXPECT_TRUE(result.all_match) << pending;
    }
}

TEST(AnalyzeDeviceVersions, MissingTargetIsUnavailableWithFetchError) {
    firmware::TargetVersions targets = kTargets;
    // Removes one target from a copy, so the shared table stays intact for the other tests.
    targets.erase("VT3_CEC_FW");
    const DeviceComparisonResult result = analyze_device_versions(card_at_target("vt3"), targets);
    // Compares the record as a whole. The running version is still reported, the absent target
    // shows as "N/A", and the error text distinguishes this case from a card that could not be
    // read.
    EXPECT_EQ(result.components.at("cec"),
              (ComponentComparisonRecord{.component = "cec",
                                         .target = "N/A",
                                         .running = "00.02.0195",
                                         .pending = std::nullopt,
                                         .state = ComponentState::UNAVAILABLE,
                                         .fetch_error = "Failed to fetch version"}));
    // The error belongs to the component without a target and does not spread to the others.
    EXPECT_EQ(result.components.at("bmc").fetch_error, std::nullopt);
    EXPECT_TRUE(result.has_unavailable);
    // An unavailable component rules out all_match but is not a mismatch either.
    EXPECT_FALSE(result.all_match || result.pending_ready || result.has_mismatch);
    EXPECT_EQ(result.get_unavailable_components(), std::vector<std::string>{"cec"});
}

TEST(AnalyzeDeviceVersions, SummaryFlags) {
    struct Flags {
        bool all_match, has_mismatch, has_unavailable, has_pending, pending_ready;
        // Lets one EXPECT_EQ compare the five flags at once, so an unexpected flag fails the case
        // as surely as a missing one.
        bool operator==(const Flags&) const = default;
    };
    // Components not named in a case stay at their target version.
    struct Change {
        FirmwareComponent component;
        OptText running, pending;
    };
    struct Case {
        const char* name;
        std::vector<Change> changes;
        bool runtime;
        Flags flags;
    };
    const auto NIC = FirmwareComponent::NIC, BMC = FirmwareComponent::BMC;
    // has_pending reports a real pending version whatever the state, even over a match or without
    // a running version. pending_ready is stricter: some component must be a pending match, and
    // none may be mismatched or unavailable. With the NIC pending at its target and the BMC at
    // 24.01-1 against 25.10-1, has_pending is true, pending_ready false. Runtime mode turns the
    // pending match into a match, so all_match is set and pending_ready is not.
    const std::vector<Case> cases{
        {"pending match", {{NIC, "32.40.1000", "32.43.1000"}}, false, {false, false, false, true, true}},
        {"pending match in runtime mode",
         {{NIC, "32.40.1000", "32.43.1000"}},
         true,
         {true, false, false, true, false}},
        {"match with an unrelated pending",
         {{NIC, "32.43.1000", "32.50.1000"}},
         false,
         {true, false, false, true, false}},
        {"pending match and mismatch",
         {{NIC, "32.40.1000", "32.43.1000"}, {BMC, "24.01-1", std::nullopt}},
         false,
         {false, true, false, true, false}},
        {"no running version, real pending",
         {{NIC, std::nullopt, "32.43.1000"}},
         false,
         {false, false, true, true, false}},
        {"mismatch and unavailable",
         {{NIC, "32.40.1000", std::nullopt}, {BMC, "read failed", std::nullopt}},
         false,
         {false, true, true, false, false}},
        {"pending differs from both",
         {{NIC, "32.40.1000", "32.41.1000"}},
         false,
         {false, true, false, true, false}},
    };
    for (const Case& c : cases) {
        // A fresh card per case keeps one case's changes out of the next.
        auto card = card_at_target("vt3");
        for (const Change& change : c.changes)
            set_pre(*card, change.component, change.running, change.pending);
        const DeviceComparisonResult r = analyze_device_versions(card, kTargets, {.runtime_mode = c.runtime});
        EXPECT_EQ((Flags{r.all_match, r.has_mismatch, r.has_unavailable, r.has_pending, r.pending_ready}),
                  c.flags)
            << c.name;
    }
}

TEST(AnalyzeDeviceVersions, InstallModeReadsThePostInstallSlots) {
    // Four different versions in the four slots, so that reading the wrong slot shows up as a
    // wrong value.
    auto card = std::make_shared<VTDevice>("0000:03:00.0", "vt4");
    card->firmware.set_version(FirmwareComponent::NIC, FirmwareState::PRE_RUNNING, "40.40.1000");
    card->firmware.set_version(FirmwareComponent::NIC, FirmwareState::PRE_PENDING, "40.41.1000");
    card->firmware.set_version(FirmwareComponent::NIC, FirmwareState::POST_RUNNING, "40.42.1000");
    card->firmware.set_version(FirmwareComponent::NIC, FirmwareState::POST_PENDING, "40.43.1000");
    // Compare mode reads the same slots as the default. When both modes are set, install mode
    // decides.
    const std::vector<std::pair<AnalysisOptions, std::pair<std::string, std::string>>> cases{
        {{}, {"40.40.1000", "40.41.1000"}},
        {{.compare_mode = true}, {"40.40.1000", "40.41.1000"}},
        {{.install_mode = true}, {"40.42.1000", "40.43.1000"}},
        {{.compare_mode = true, .install_mode = true}, {"40.42.1000", "40.43.1000"}},
    };
    for (const auto& [options, versions] : cases) {
        const ComponentComparisonRecord nic =
            analyze_device_versions(card, kTargets, options).components.at("nic");
        EXPECT_EQ(nic.running, versions.first);
        EXPECT_EQ(nic.pending, versions.second);
    }
    const DeviceComparisonResult installed = analyze_device_versions(card, kTargets, {.install_mode = true});
    // After the install 40.42.1000 runs and 40.43.1000, the target, is pending. The pre-install
    // slots hold neither a running nor a pending match and would have given a mismatch.
    EXPECT_EQ(installed.components.at("nic").state, ComponentState::PENDING_MATCH);
    EXPECT_TRUE(installed.pending_ready);
}

TEST(DeviceComparisonResult, EmptyResultListsNothing) {
    // Without records all_match is false as well: having nothing to compare does not count as
    // success.
    const DeviceComparisonResult result;
    EXPECT_TRUE(result.get_matching_components().empty());
    EXPECT_TRUE(result.get_pending_match_components().empty());
    EXPECT_TRUE(result.get_mismatched_components().empty());
    EXPECT_TRUE(result.get_unavailable_components().empty());
    EXPECT_FALSE(result.all_match || result.has_mismatch || result.has_unavailable || result.has_pending ||
                 result.pending_ready);
}

TEST(BuildComparisonSummary, EmptyRun) {
    // The keys are present even for an empty run, so a reader of the document need not test for
    // them. The three-port switch entries appear only on request.
    EXPECT_EQ(build_comparison_summary({}), Json::parse(R"({
        "matching_devices": [], "pending_activation_devices": [], "mismatched_devices": [],
        "unavailable_devices": [], "mixed_devices": [],
        "statistics": {"total": 0, "matching": 0, "pending_activation": 0, "mismatched": 0,
                       "unavailable": 0, "mixed": 0}})"));
    const Json with_3ps = build_comparison_summary({}, true);
    EXPECT_EQ(with_3ps["three_port_switch_faulty_devices"], Json::array());
    EXPECT_EQ(with_3ps["statistics"]["3ps_issue"], 0);
    // No results means success, but a card in the second argument forces 1 even when no result
    // exists.
    EXPECT_EQ(determine_exit_code({}), 0);
    EXPECT_EQ(determine_exit_code({}, {card_at_target("vt4")}), 1);
}

// One run with a card in every bucket: the whole document, key order included.
class SummaryOfMixedRun : public ::testing::Test {
  protected:
    // Six results in a fixed order, which the exit code test addresses by index. A sound card is
    // changed as little as its bucket needs.
    void SetUp() override {
        auto matching = card_at_target("vt3", "0000:03:00.0");
        matching->set_psid("VTR0000000031");
        matching->set_serial_number("VT3S000003");
        // The switch fault is set on a matching card and on a mismatched one, to show that it does
        // not influence the bucket.
        matching->set_hw_3p_switch_faulty(true);

        auto pending = card_at_target("vt2", "0000:04:00.0");
        set_pre(*pending, FirmwareComponent::NIC, "24.40.1000", "24.43.1000");

        // The BMC is a mismatch, since its pending version is not the target either, and the CEC
        // has no usable running version. Having both kinds of trouble makes the card mixed.
        auto mixed = card_at_target("vt3", "0000:05:00.0");
        set_pre(*mixed, FirmwareComponent::BMC, "24.01-1", "24.02-1");
        set_pre(*mixed, FirmwareComponent::CEC, "N/A");

        auto mismatched = card_at_target("vt4", "0000:06:00.0");
        set_pre(*mismatched, FirmwareComponent::NIC, "40.40.1000");
        mismatched->set_hw_3p_switch_faulty(true);

        auto unavailable = card_at_target("vt4", "0000:07:00.0");
        // Error text in place of a version makes the component unavailable, yet the summary still
        // shows the text as the running version.
        set_pre(*unavailable, FirmwareComponent::NIC, "Error: timeout");

        for (const auto& card : {matching, pending, mixed, mismatched, unavailable})
            results.push_back(analyze_device_versions(card, kTargets, {.compare_mode = true}));
        // A card whose analysis produced no component records, so none of its flags is set.
        DeviceComparisonResult without_records;
        without_records.device = std::make_shared<VTDevice>("0000:08:00.0", "vt4");
        results.push_back(std::move(without_records));
    }
    DeviceComparisonResults results;
};

TEST_F(SummaryOfMixedRun, EveryBucketWithItsDetails) {
    // Details differ by bucket: mismatched components show a pending version or null, unavailable
    // ones an error text, and a mixed card lists its unavailable components by name without
    // details. The card without records lands among the unavailable ones with no component lists.
    // The five buckets add up to the total, 1 + 1 + 1 + 2 + 1 = 6, whereas the two faulty switches
    // are counted on top, since those cards already sit in a bucket.
    const Json expected = Json::parse(R"({
      "matching_devices": [
        {"pci_address": "0000:03:00.0", "psid": "VTR0000000031", "serial": "VT3S000003", "device_type": "VT3"}],
      "pending_activation_devices": [
        {"pci_address": "0000:04:00.0", "psid": "N/A", "serial": "N/A", "device_type": "VT2",
         "pending_components": ["nic"],
         "component_details": {"nic": {"target": "24.43.1000", "running": "24.40.1000", "pending": "24.43.1000"}}}],
      "mismatched_devices": [
        {"pci_address": "0000:06:00.0", "psid": "N/A", "serial": "N/A", "device_type": "VT4",
         "mismatched_components": ["nic"],
         "component_details": {"nic": {"target": "40.43.1000", "running": "40.40.1000", "pending": null}}}],
      "unavailable_devices": [
        {"pci_address": "0000:07:00.0", "psid": "N/A", "serial": "N/A", "device_type": "VT4",
         "failed_components": ["nic"],
         "component_details": {"nic": {"target": "40.43.1000", "running": "Error: timeout",
                                       "error": "Failed to fetch version"}}},
        {"pci_address": "0000:08:00.0", "psid": "N/A", "serial": "N/A", "device_type": "VT4"}],
      "mixed_devices": [
        {"pci_address": "0000:05:00.0", "psid": "N/A", "serial": "N/A", "device_type": "VT3",
         "mismatched_components": ["bmc"],
         "component_details": {"bmc": {"target": "25.10-1", "running": "24.01-1", "pending": "24.02-1"}},
         "unavailable_components": ["cec"]}],
      "statistics": {"total": 6, "matching": 1, "pending_activation": 1, "mismatched": 1, "unavailable": 2,
                     "mixed": 1, "3ps_issue": 2},
      "three_port_switch_faulty_devices": [
        {"pci_address": "0000:03:00.0", "psid": "VTR0000000031", "serial": "VT3S000003", "device_type": "VT3"},
        {"pci_address": "0000:06:00.0", "psid": "N/A", "serial": "N/A", "device_type": "VT4"}]
    })");
    // ordered_json keeps its keys in insertion order and compares them in that order, so a moved
    // key fails here too.
    EXPECT_EQ(build_comparison_summary(results, true), expected)
        << build_comparison_summary(results, true).dump(2);

    // Without the flag just these two entries disappear; the faulty cards stay in their usual
    // buckets.
    Json without_3ps = expected;
    without_3ps.erase("three_port_switch_faulty_devices");
    without_3ps["statistics"].erase("3ps_issue");
    EXPECT_EQ(build_comparison_summary(results), without_3ps);
}

TEST_F(SummaryOfMixedRun, ExitCodeTakesTheWorstCard) {
    // Copies chosen results by index, so a test can combine cards without analysing them again.
    const auto pick = [&](std::initializer_list<std::size_t> indexes) {
        DeviceComparisonResults picked;
        for (std::size_t i : indexes) picked.push_back(results[i]);
        return picked;
    };
    // 0 matching, 1 pending, 2 mixed, 3 mismatched, 4 unavailable, 5 without records.
    EXPECT_EQ(determine_exit_code(pick({0, 1})), 0);
    // An unavailable card gives 2, but a mismatch in the same run takes precedence and gives 1,
    // although 2 is the larger number. A pending match alone still counts as success.
    EXPECT_EQ(determine_exit_code(pick({0, 4})), 2);
    EXPECT_EQ(determine_exit_code(pick({4, 3})), 1);
    EXPECT_EQ(determine_exit_code(pick({2})), 1);
    // The card without records does not affect the exit code, even though the summary lists it as
    // unavailable.
    EXPECT_EQ(determine_exit_code(pick({0, 5})), 0);
    EXPECT_EQ(determine_exit_code(pick({0}), {}), 0);
    // The same card matches its targets, yet naming it in the second list is enough for 1.
    EXPECT_EQ(determine_exit_code(pick({0}), {results[0].device}), 1);
}

}  // namespace
}  // namespace kora_installer::utils::device
