/*
 * Checks the documents built from a list of cards: one with the running firmware, one comparing it
 * with a target table. The fixture fills three cards through their setters, a builder turns them
 * into an ordered_json, and the two larger tests compare that value twice, directly and after it
 * has been written as YAML and read back. The second comparison catches a value whose type changes
 * in the text, such as a version turning into a number. Comparing two ordered_json objects also
 * compares the order of their keys, so the expected literals must list keys in the order the
 * builders add them.
 */
#include "kora_installer/utils/output/firmware_documents.hpp"

#include <gtest/gtest.h>

#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/output/export.hpp"
#include "report_cards.hpp"
#include "yaml_read_back.hpp"

namespace kora_installer::utils::output {
namespace {

using device::FirmwareComponent;
using nlohmann::ordered_json;
using testing::card;
using testing::read_back_yaml;
using testing::set_running;

// The SHARED_ rows apply to both card types, the VT3_ and VT4_ rows to one. VT4 has a NIC row but
// none for BMC or CEC, so a VT4 comparison ends after ATF, UEFI and NIC_FW. Adding a VT4 row here
// would change the expected comparison document.
const firmware::TargetVersions kTargets{{"SHARED_ATF", "4.10.0"},     {"SHARED_UEFI", "4.10.0-42"},
                                        {"VT3_NIC_FW", "32.42.1000"}, {"VT3_BMC_FW", "25.04"},
                                        {"VT3_CEC_FW", "00.02.0195"}, {"VT4_NIC_FW", "40.42.1000"}};

// A VT3 card whose NIC firmware waits for activation at its target, and a VT4 card without a serial
// number; a second card without one shares its section. The addresses hold hexadecimal letters: a
// YAML 1.1 reader reads a bare all-digit address as a number.
class FirmwareDocuments : public ::testing::Test {
  protected:
    // ATF gets a pending version equal to the running one, which must not count as pending: the
    // expected document shows it as one plain entry. NIC gets two different versions and is split
    // into running and pending. The privileged state DISABLED is what makes Zero_Trust read
    // ENABLED for this card; the VT4 cards leave the state unset and are expected to show
    // DISABLED.
    void SetUp() override {
        set_running(*vt3_, FirmwareComponent::ATF, "4.10.0", "4.10.0");
        set_running(*vt3_, FirmwareComponent::UEFI, "4.10.0-42");
        set_running(*vt3_, FirmwareComponent::NIC, "32.41.1000", "32.42.1000");
        set_running(*vt3_, FirmwareComponent::BMC, "25.04");
        set_running(*vt3_, FirmwareComponent::CEC, "00.02.0195");
        vt3_->set_tbus_device("tbus0");
        vt3_->set_mode("DPU");
        vt3_->set_nic_fw_privileged_state("DISABLED");
        set_running(*vt4_, FirmwareComponent::NIC, "40.41.1000");
        set_running(*other_vt4_, FirmwareComponent::NIC, "40.42.1000");
    }

    // The VT4 cards pass no serial number and no PSID, so both read N/A in the documents.
    // GoogleTest builds a new fixture for each test, so changes to a card do not carry over.
    std::shared_ptr<device::VTDevice> vt3_ = card("vt3", "0000:3b:00.0", "MT2334XZ0001", "VT_0000000042");
    std::shared_ptr<device::VTDevice> vt4_ = card("vt4", "0000:af:00.0");
    std::shared_ptr<device::VTDevice> other_vt4_ = card("vt4", "0000:b0:00.0");
};

// Part_Number is fixed at N/A because the fixture gives no card a part number.
ordered_json metadata(const char* psid, const char* address, const char* tbus, const char* mode,
                      const char* zero_trust) {
    return {{"PSID", psid}, {"Part_Number", "N/A"}, {"PCI_Address", address},
            {"TBUS", tbus}, {"Mode", mode},         {"Zero_Trust", zero_trust}};
}

// Takes the block by value, so the caller's copy stays as it was. A new key goes to the end of an
// ordered_json, so in nested calls the inner key comes before the outer one, as the
// order-sensitive comparison needs.
ordered_json with(ordered_json block, const char* key, ordered_json value) {
    block[key] = std::move(value);
    return block;
}

// Devices lists one entry per card, while sections are keyed by serial number. Three cards
// therefore give three entries but two sections, and the N/A section holds the later VT4 card:
// address 0000:b0:00.0 and NIC 40.42.1000, not 0000:af:00.0 and 40.41.1000.
TEST_F(FirmwareDocuments, RunningDocumentReadsBackWithPendingComponentsSplit) {
    const ordered_json document = build_running_firmware_document({vt3_, vt4_, other_vt4_});
    // Pending_versions is a list of component names when something is pending and the boolean
    // false when nothing is, as in the VT4 block below. The braces around the single name make it
    // a one-element array.
    const ordered_json vt3 = with(with(metadata("VT_0000000042", "0000:3b:00.0", "tbus0", "DPU", "ENABLED"),
                                       "Pending_versions", {"NIC_FW"}),
                                  "Current_Firmware",
                                  {{"ATF", "4.10.0"},
                                   {"UEFI", "4.10.0-42"},
                                   {"NIC_FW (Running)", "32.41.1000"},
                                   {"NIC_FW (Pending)", "32.42.1000"},
                                   {"BMC", "25.04"},
                                   {"CEC", "00.02.0195"}});
    const ordered_json vt4 =
        with(with(metadata("N/A", "0000:b0:00.0", "N/A", "N/A", "DISABLED"), "Pending_versions", false),
             "Current_Firmware",
             {{"ATF", "N/A"}, {"UEFI", "N/A"}, {"NIC_FW", "40.42.1000"}, {"BMC", "N/A"}, {"CEC", "N/A"}});
    const ordered_json expected = {
        {"Devices", {"MT2334XZ0001", "N/A", "N/A"}}, {"MT2334XZ0001", vt3}, {"N/A", vt4}};
    EXPECT_EQ(document, expected);
    EXPECT_EQ(read_back_yaml(_convert_to_yaml(document)), expected);
}

TEST_F(FirmwareDocuments, ComparisonDocumentReadsBackWithSummaryAndTheTargetsTheTableHolds) {
    // The VT3 card equals its targets except for NIC, where running 32.41.1000 differs but pending
    // 32.42.1000 is the target, so it lands under pending activation. The VT4 card runs NIC
    // 40.41.1000 against 40.42.1000 with nothing pending, which is a mismatch. Summary groups
    // without a card are null, not empty mappings.
    const ordered_json document = build_firmware_comparison_document({vt3_, vt4_}, kTargets);
    const ordered_json expected = {
        {"Summary",
         {{"Statistics",
           {{"total", 2},
            {"matching", 0},
            {"pending_activation", 1},
            {"mismatched", 0},
            {"unavailable", 1},
            {"mixed", 0}}},
          {"Matching_Devices", nullptr},
          {"Matching_Pending_Activation",
           {{"MT2334XZ0001",
             {{"PCI_Address", "0000:3b:00.0"},
              {"PSID", "VT_0000000042"},
              {"Type", "VT3"},
              {"Pending_Components", {"NIC_FW"}}}}}},
          {"Not_Matching_Devices",
           {{"Version_Mismatch",
             {{"N/A",
               {{"PCI_Address", "0000:af:00.0"},
                {"PSID", "N/A"},
                {"Type", "VT4"},
                {"Mismatched_Components", {"NIC_FW"}}}}}},
            {"Mismatch_And_Failed_To_Fetch", nullptr},
            {"Failed_To_Fetch", nullptr}}}}},
        {"Devices", {"MT2334XZ0001", "N/A"}},
        {"MT2334XZ0001",
         with(metadata("VT_0000000042", "0000:3b:00.0", "tbus0", "DPU", "ENABLED"), "Firmware_Comparison",
              {{"ATF", {{"Current", "4.10.0"}, {"Target", "4.10.0"}}},
               {"UEFI", {{"Current", "4.10.0-42"}, {"Target", "4.10.0-42"}}},
               {"NIC_FW",
                {{"Current (Running)", "32.41.1000"},
                 {"Current (Pending)", "32.42.1000"},
                 {"Target", "32.42.1000"}}},
               {"BMC", {{"Current", "25.04"}, {"Target", "25.04"}}},
               {"CEC", {{"Current", "00.02.0195"}, {"Target", "00.02.0195"}}}})},
        {"N/A", with(metadata("N/A", "0000:af:00.0", "N/A", "N/A", "DISABLED"), "Firmware_Comparison",
                     {{"ATF", {{"Current", "N/A"}, {"Target", "4.10.0"}}},
                      {"UEFI", {{"Current", "N/A"}, {"Target", "4.10.0-42"}}},
                      {"NIC_FW", {{"Current", "40.41.1000"}, {"Target", "40.42.1000"}}}})},
    };
    // The VT4 card mismatches on its one component: it is a version mismatch.
    ordered_json corrected = expected;
    // The counts add up to the total of 2: one card pending activation and one mismatched. The VT4
    // card does not count as unavailable although its ATF and UEFI read N/A. Assigning to an
    // existing key keeps its position, so the key order still fits the comparison.
    corrected["Summary"]["Statistics"]["unavailable"] = 0;
    corrected["Summary"]["Statistics"]["mismatched"] = 1;
    corrected["Summary"]["Not_Matching_Devices"]["Version_Mismatch"] = {
        {"N/A",
         {{"PCI_Address", "0000:af:00.0"},
          {"PSID", "N/A"},
          {"Type", "VT4"},
          {"Mismatched_Components", {"NIC_FW"}}}}};
    EXPECT_EQ(document, corrected);
    EXPECT_EQ(read_back_yaml(_convert_to_yaml(document)), corrected);
}

TEST_F(FirmwareDocuments, NoCardsOrNoTargets) {
    // The outer parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    EXPECT_EQ(build_running_firmware_document({}), (ordered_json{{"Devices", ordered_json::array()}}));
    const ordered_json no_cards = build_firmware_comparison_document({}, kTargets);
    EXPECT_EQ(no_cards["Devices"], ordered_json::array());
    EXPECT_EQ(no_cards["Summary"]["Statistics"]["total"], 0);
    EXPECT_EQ(no_cards["Summary"]["Matching_Devices"], nullptr);
    const ordered_json no_targets = build_firmware_comparison_document({vt3_}, {});
    // With an empty target table the card keeps its section, and its comparison is an empty
    // mapping. The YAML has to spell that as {}, since a key with nothing after it reads back as
    // null.
    EXPECT_EQ(no_targets["MT2334XZ0001"]["Firmware_Comparison"], ordered_json::object());
    EXPECT_NE(_convert_to_yaml(no_targets).find("Firmware_Comparison: {}\n"), std::string::npos);
}

}  // namespace
}  // namespace kora_installer::utils::output
