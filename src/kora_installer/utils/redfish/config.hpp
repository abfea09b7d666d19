// The plain records of one BMC connection, one ISO install run and one PLDM staging run. They check no
// value and compute nothing; the out-of-band flows fill them from the command line.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "kora_installer/utils/core/constants.hpp"

namespace kora_installer::utils::redfish {

// Certificate checking: true checks the BMC's certificate and host name against the system trust store;
// a text is the path of a CA bundle to check against instead; only an explicit false turns it off.
using VerifySetting = std::variant<bool, std::string>;

// Seconds. Connect bounds the setting up of each connection (TLS handshake included); read bounds each
// wait for data from the BMC, not the whole exchange (counted in whole seconds, rounded up).
struct Timeouts {
    double connect_s = 120.0;
    double read_s = 120.0;
};

struct BMCConnectionConfig {
    std::string host;
    std::string user;
    std::string password;  // never written to a log, a trace or a command line
    int port = 443;
    VerifySetting verify = true;
    std::optional<std::string> log_json{};  // path of the JSON-lines request trace; absent: none
    // The flows keep the defaults; tests shorten them.
    Timeouts timeout{};
};

struct ISOConfig {
    std::optional<std::string> image_path{};
    std::optional<std::string> config_path{};
    std::optional<std::string> http_server{};
    std::optional<std::string> remote_url{};
    bool auto_serve = false;
    bool no_boot_override = false;
    bool no_reset = false;
    bool follow = true;
    std::string eject_after = "osrunning-stable";  // "manual", "first-osrunning" or "osrunning-stable"
    int simple_update_timeout_s = core::REDFISH_DEFAULT_TASK_TIMEOUT_S;
    double osrunning_stable_seconds = core::REDFISH_OSRUNNING_STABLE_SECONDS;
};

struct PLDMConfig {
    std::string bundle_path{};
    int task_timeout_s = core::REDFISH_DEFAULT_TASK_TIMEOUT_S;
    bool force = false;
};

}  // namespace kora_installer::utils::redfish
