/*
 * Classifies ids reported by the BMC: the OS targets by one pattern, the update messages by exact,
 * case-sensitive search in the header's tables.
 */
#include "kora_installer/utils/redfish/constants.hpp"

#include <algorithm>

namespace kora_installer::utils::redfish {

std::optional<OsTargetMatch> match_os_target(std::string_view member_id) {
    static const core::Regex pattern{OS_TARGET_PATTERN};
    const auto match = pattern.fullmatch(member_id);
    if (!match) return std::nullopt;
    // Group 1 is the leading Ven or ven and group 4 the suffix with its underscore, so
    // Ventaro_OS_Image_ARM_0 gives Image, ARM and 0.
    return OsTargetMatch{*match->group(2), *match->group(3), match->group(5)};
}

bool is_known_failure_message_id(std::string_view message_id) {
    return std::find(KNOWN_FAILURE_MESSAGE_IDS.begin(), KNOWN_FAILURE_MESSAGE_IDS.end(), message_id) !=
           KNOWN_FAILURE_MESSAGE_IDS.end();
}

bool is_pldm_staged_message_id(std::string_view message_id) {
    return std::find(PLDM_STAGED_MESSAGE_IDS.begin(), PLDM_STAGED_MESSAGE_IDS.end(), message_id) !=
           PLDM_STAGED_MESSAGE_IDS.end();
}

}  // namespace kora_installer::utils::redfish
