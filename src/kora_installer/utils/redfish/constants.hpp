// The vocabulary of the BMC's Redfish service that every Redfish module shares. The BMC's ids differ
// between firmware releases, so the ids here are only the fallbacks of the inventory walk, which resolves
// the real ones at run time.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kora_installer/utils/core/constants.hpp"
#include "kora_installer/utils/core/regex.hpp"

namespace kora_installer::utils::redfish {

inline constexpr std::string_view REDFISH_ROOT = "/redfish/v1";
inline constexpr std::string_view DEFAULT_BMC_MANAGER_ID = "Ventaro_BMC_0";
inline constexpr std::string_view DEFAULT_SYSTEM_ID = "Ventaro_0";
inline constexpr std::string_view DEFAULT_CHASSIS_ID = DEFAULT_SYSTEM_ID;
inline constexpr std::string_view DEFAULT_VM_IMAGE_SLOT = "IMAGE";
inline constexpr std::string_view DEFAULT_VM_CONFIG_SLOT = "CONFIG";

// The operating-system image and configuration targets among the FirmwareInventory member ids; named
// groups "kind", "arch" and "index" (absent without the numeric suffix).
inline constexpr std::string_view OS_TARGET_PATTERN =
    R"(^(Ven|ven)[Tt]aro_OS_(?P<kind>Image|Config)_(?P<arch>ARM|CPU)(_(?P<index>\d+))?$)";
struct OsTargetMatch {
    std::string kind;  // "Image" or "Config"
    std::string arch;  // "ARM" or "CPU"
    std::optional<std::string> index;
};
// The whole id must match; "$" does not let a trailing "\n" through.
std::optional<OsTargetMatch> match_os_target(std::string_view member_id);

inline constexpr std::string_view UPDATE_SERVICE_URI = "/redfish/v1/UpdateService";
inline constexpr std::string_view DEFAULT_MULTIPART_PUSH_URI = "/redfish/v1/UpdateService/update-multipart";

// Accepted statuses of an update request (and the default of the client's post and multipart).
using StatusList = std::vector<int>;
inline const StatusList UPDATE_OK_STATUS{100, 200, 202};

inline constexpr std::array<std::string_view, 4> KNOWN_FAILURE_MESSAGE_IDS = {
    "Update.1.0.VerificationFailed",
    "Update.1.0.VeficicationFailed",  // spelt so by some BMC builds
    "Update.1.0.TransferFailed",
    "ResourceEvent.1.0.ResourceErrorsDetected",
};
bool is_known_failure_message_id(std::string_view message_id);

inline constexpr std::string_view WAIT_FOR_BACKGROUND_COPY_HINT = "Wait for background copy operation";
inline constexpr std::string_view PENDING_BUNDLE_ID = "Pending_Bundle";
inline constexpr std::array<std::string_view, 1> PLDM_STAGED_MESSAGE_IDS = {"Update.1.0.UpdateSuccessful"};
bool is_pldm_staged_message_id(std::string_view message_id);
inline constexpr std::string_view PLDM_SKIP_IDENTICAL_HINT = "image is identical";

// PLDM component identifier to component key of the firmware version maps.
inline const std::map<int, std::string> PLDM_COMPONENT_ID_TO_KEY{
    {28, "bmc"}, {48, "soc"}, {1, "nic"}, {0xFF00, "cec"}};

inline constexpr std::array<std::string_view, 7> BOOT_PROGRESS_MILESTONES = {
    "PrimaryProcessorInitializationStarted",
    "SecondaryProcessorInitializationStarted",
    "PCIResourceConfigStarted",
    "SystemHardwareInitializationComplete",
    "SetupEntered",
    "OSBootStarted",
    "OSRunning",
};
inline constexpr std::string_view BOOT_PROGRESS_TERMINAL = "OSRunning";

// The longest reply body the program reads from a BMC: far above any Redfish resource, so that it refuses
// only an answer that would otherwise fill the host's memory.
inline constexpr std::size_t REPLY_BODY_LIMIT_BYTES = std::size_t{32} << 20;

inline constexpr double DEFAULT_TASK_POLL_S = core::REDFISH_TASK_POLL_S;
inline constexpr double DEFAULT_MONITOR_POLL_S = core::REDFISH_MONITOR_POLL_S;

}  // namespace kora_installer::utils::redfish
