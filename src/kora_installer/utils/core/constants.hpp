// Constants that more than one module reads. Fixed at build time: no option, file or environment
// variable changes them.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kora_installer::utils::core {

// Holds compile-time settings: time limits, polling intervals, a size cap, a version threshold and
// text patterns. Changing a limit from int to double is visible to the user where it reaches the
// time-out text, which prints 120 as "120" but 120.0 as "120.0".
inline constexpr int DEFAULT_TIMEOUT = 120;           // seconds, run_command
inline constexpr int TIME_FOR_DEVICE_TO_BOOT = 5000;  // seconds
inline constexpr int BUNDLE_INSTALL_TIMEOUT = 5000;   // seconds
inline constexpr int CONSOLE_READ_TIMEOUT = 45;       // seconds
inline constexpr double REDFISH_TASK_POLL_S = 4.0;
inline constexpr double REDFISH_MONITOR_POLL_S = 5.0;
inline constexpr int REDFISH_DEFAULT_TASK_TIMEOUT_S = 3600;
inline constexpr int REDFISH_ISO_INSTALL_TIMEOUT_S = 3600;
inline constexpr double REDFISH_OSRUNNING_STABLE_SECONDS = 120.0;
// The LL suffix makes the whole product 64-bit; the result, 5368709120, does not fit a 32-bit int.
inline constexpr std::int64_t REDFISH_EMMC_CAP_BYTES = 5LL * 1024 * 1024 * 1024;
inline constexpr int REDFISH_HTTP_SERVE_PORT = 0;
inline constexpr double REDFISH_UPLOAD_HEARTBEAT_S = 30.0;
inline constexpr double REDFISH_PLDM_STAGING_HEARTBEAT_S = 60.0;
inline constexpr int CONST_SEPERATOR_LENGTH = 80;  // width of the report rules
inline constexpr std::string_view VTB_INSTALL_PATH = "/usr/sbin/vtb-install";

// Member order matters: the defaulted comparison goes through major, minor and patch in turn, so
// 4.10.0 ranks above 4.9.2, which a text comparison would reverse.
struct VersionBase {
    long long major = 0, minor = 0, patch = 0;
    auto operator<=>(const VersionBase&) const = default;
};
inline constexpr VersionBase MISOC_LIMITED_SUPPORT_VERSION{4, 9, 2};

inline constexpr std::array<std::string_view, 4> HW_3P_SWITCH_FAULT_PATTERNS = {
    "Failed to access BMC", "Failed to create VLAN", "Failed to bring UP oob_net", "Failed to bring UP"};
// {pci} is plain text here; nothing in the array itself fills it in.
inline constexpr std::array<std::string_view, 2> HW_3P_SWITCH_LOG_PATTERNS = {
    "VT_{pci}_vtb_install_output_*.log", "VT_{pci}_cat_tbus_misc_cmd_*.log"};

}  // namespace kora_installer::utils::core
