/*
 * Checks how strictly Redfish identifiers are recognised. Whole target ids go through
 * match_os_target, whose kind, architecture and optional index are compared field by field, and
 * near misses must give no match at all. The message-id predicates and the PLDM component table
 * are then probed for exact membership. The tests share no state.
 */
#include "kora_installer/utils/redfish/constants.hpp"

#include <gtest/gtest.h>

namespace kora_installer::utils::redfish {
namespace {

TEST(RedfishConstants, OsTargetIdsOfEveryFirmwareGenerationMatch) {
    struct Case {
        const char* id;
        const char* kind;
        const char* arch;
        std::optional<std::string> index;
    };
    // The index stays text, so "ventaro_OS_Config_ARM_12" gives "12", and an id that ends at the
    // architecture gives nullopt, not an empty string.
    for (const Case& test : {Case{"VenTaro_OS_Image_ARM", "Image", "ARM", std::nullopt},
                             Case{"VenTaro_OS_Config_CPU", "Config", "CPU", std::nullopt},
                             Case{"Ventaro_OS_Image_CPU_0", "Image", "CPU", "0"},
                             Case{"ventaro_OS_Config_ARM_12", "Config", "ARM", "12"}}) {
        const auto match = match_os_target(test.id);
        ASSERT_TRUE(match) << test.id;
        EXPECT_EQ(match->kind, test.kind);
        EXPECT_EQ(match->arch, test.arch);
        EXPECT_EQ(match->index, test.index);
    }
    // The whole id has to match: a space at either end, a trailing newline or a second index is
    // enough to reject it.
    for (const char* id : {"VENTARO_OS_Image_ARM", "Ventaro_OS_image_ARM", "Ventaro_OS_Image_X86",
                           "Ventaro_OS_Image_ARM_", " Ventaro_OS_Image_ARM", "Ventaro_OS_Image_ARM ",
                           "Ventaro_OS_Image_ARM\n", "Ventaro_OS_Image_ARM_0_1", "Ventaro_FW_BMC"}) {
        EXPECT_FALSE(match_os_target(id)) << id;
    }
}

TEST(RedfishConstants, MessageIdSetsAreExact) {
    // Both spellings count as failures, but another version number or another letter case does
    // not.
    EXPECT_TRUE(is_known_failure_message_id("Update.1.0.VeficicationFailed"));
    EXPECT_TRUE(is_known_failure_message_id("Update.1.0.VerificationFailed"));
    EXPECT_FALSE(is_known_failure_message_id("Update.1.1.VerificationFailed"));
    EXPECT_FALSE(is_known_failure_message_id("update.1.0.verificationfailed"));
    EXPECT_TRUE(is_pldm_staged_message_id("Update.1.0.UpdateSuccessful"));
    EXPECT_EQ(PLDM_COMPONENT_ID_TO_KEY.at(65280), "cec");
    EXPECT_FALSE(PLDM_COMPONENT_ID_TO_KEY.contains(255));
}

}  // namespace
}  // namespace kora_installer::utils::redfish
