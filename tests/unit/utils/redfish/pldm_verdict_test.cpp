// The staging verdict's pure pieces: the strict version match, component labels, the summary lines
// built from task messages, the failure details, member ids and the per-component judgement.
#include "kora_installer/utils/redfish/pldm_verdict.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/registered_secret.hpp"

namespace kora_installer::utils::redfish {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An absent or blank version matches nothing, not even another empty one, so two unknown versions
// do not count as equal. Surrounding whitespace is dropped, while a prefix does not match in
// either direction: 1.0 and 1.0.1 differ both ways.
TEST(VersionsMatch, IsEqualityAfterTrimmingAndNothingElse) {
    struct Case {
        std::optional<std::string> a, b;
        bool match;
    };
    const Case cases[] = {
        {std::nullopt, "1.0", false}, {"", "", false},         {" 1.0\n", "1.0", true},
        {"1.0", "1.0.1", false},      {"1.0.1", "1.0", false}, {"1.0", " ", false},
    };
    for (const auto& c : cases) {
        // An absent version is printed as None, which keeps it apart from an empty one in a
        // failure message.
        EXPECT_EQ(versions_match(c.a, c.b), c.match) << c.a.value_or("None") << " / " << c.b.value_or("None");
    }
}

TEST(ComponentLabel, FirstMarkerWins) {
    EXPECT_EQ(component_label("Ventaro_FW_NIC"), "NIC");
    // First refers to the order in which the markers are tried, not to their place in the text:
    // the CPU marker wins although NIC stands before it.
    EXPECT_EQ(component_label("FW_NIC FW_CPU"), "SoC");
    EXPECT_EQ(component_label("Ventaro_FW_ERoT"), "ERoT/CEC");
    // Empty text gets a generic label, while text without a known marker is returned unchanged.
    EXPECT_EQ(component_label(""), "component");
    EXPECT_EQ(component_label("Other"), "Other");
}

// Two messages concern the CPU: the later failure sets the result, but the line keeps the first
// place. The BMC hint is found regardless of letter case and despite a number among the arguments.
// The unrelated id and the plain text entry add no line.
TEST(StagingSummary, ClassifiesMessagesPerComponentAndKeepsFirstPosition) {
    const Json messages = Json::parse(R"([
        {"MessageId": "X.Updating", "Message": "Ventaro_FW_CPU successfully updated with image '1.2.3'."},
        {"MessageId": "Update.1.0.UpdateSkipped", "Message": "Device 'Ventaro_FW_BMC' skipped",
         "MessageArgs": ["Ventaro_FW_BMC", "Image Is IDENTICAL", 3]},
        {"MessageId": "Unrelated", "Message": "nothing to see"},
        {"MessageId": "Update.1.0.UpdateSuccessful", "Message": "no id here"},
        {"MessageId": "Update.1.0.TransferFailed", "Message": "Ventaro_FW_CPU pull failed"},
        {"MessageId": "Update.1.0.UpdateSuccessful"},
        "not a map"
    ])");
    // The last two lines come from messages that name no component. They are not merged, unlike
    // the two for the CPU.
    EXPECT_THAT(staging_summary_lines(messages), ElementsAre("SoC: FAILED", "BMC: skipped (image identical)",
                                                             "component: staged", "component: staged"));
    EXPECT_THAT(staging_summary_lines(Json::array()), IsEmpty());
}

// The hint is looked for in the arguments as the BMC sent them, whatever the run's secrets: a password that
// is a word of the hint leaves the component skipped, in a plain argument as in a list of them.
TEST(StagingSummary, TheSkipHintIsReadAsSentWhateverThePassword) {
    // Registered outside the loop so that it is in force for both argument forms.
    kora_installer::testing::RegisteredSecret secret("identical");
    for (const char* args : {R"(["Ventaro_FW_BMC", "image is identical"])", R"([["image is identical"]])"}) {
        const Json messages = Json::array({{{"MessageId", "Update.1.0.UpdateSkipped"},
                                            {"Message", "Device 'Ventaro_FW_BMC' skipped"},
                                            {"MessageArgs", Json::parse(args)}}});
        EXPECT_THAT(staging_summary_lines(messages), ElementsAre("BMC: skipped (image identical)")) << args;
    }
}

// Details are joined in message order with a semicolon. An entry without text falls back to its
// id, and successful ids are left out.
TEST(FailedMessageDetails, KnownIdsOnlyWithFallbacks) {
    EXPECT_EQ(failed_message_details(Json::parse(R"([{"MessageId": "Update.1.0.VeficicationFailed"},
                                                      {"MessageId": "Update.1.0.UpdateSuccessful", "Message": "ok"},
                                                      {"MessageId": "Update.1.0.VerificationFailed", "Message": "bad sig"}])")),
              "Update.1.0.VeficicationFailed; bad sig");
    // No failure gives an absent value rather than an empty string, so a caller can test for its
    // presence.
    EXPECT_EQ(failed_message_details(Json::parse(R"([{"MessageId": "Update.1.0.UpdateSuccessful"}])")),
              std::nullopt);
}

// A pending match makes a component staged; a match on the running version alone puts it in
// neither list; no match puts it in not_staged.
TEST(JudgeComponents, PendingBeforeRunningAndLabelsInTargetOrder) {
    FwVersions versions = empty_fw_versions();
    // at() throws for an unknown key, so this relies on empty_fw_versions() already holding the
    // component keys.
    versions.at("soc") = FwSlots{.running = "1.1", .pending = "1.2"};
    versions.at("nic") = FwSlots{.running = "3.4", .pending = std::nullopt};
    versions.at("bmc") = FwSlots{.running = "9", .pending = "9"};

    // The bmc has 9 both running and pending and counts as staged, because pending is looked at
    // first. The nic runs 3.4 with nothing pending, so it is fine but not staged.
    auto staging = judge_components(PldmTargets{{"soc", "1.2"}, {"nic", "3.4"}, {"bmc", "9"}}, versions);
    EXPECT_THAT(staging.staged, ElementsAre("soc", "bmc"));
    EXPECT_THAT(staging.not_staged, IsEmpty());

    staging =
        judge_components(PldmTargets{{"soc", "2.0"}, {"nic", "3.5"}, {"cec", "1"}, {"odd", "1"}}, versions);
    // cec and odd were given no versions here and still end up as not staged instead of raising an
    // error. The order is that of the targets, and a key without a label is shown as it is.
    EXPECT_THAT(staging.not_staged, ElementsAre("soc", "nic", "cec", "odd"));
    EXPECT_EQ(component_labels(staging.not_staged), "SoC, NIC, ERoT/CEC, odd");
}

}  // namespace
}  // namespace kora_installer::utils::redfish
