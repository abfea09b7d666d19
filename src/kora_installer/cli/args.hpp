// The parsed options record of one run: one field per command-line option and the settings derived from
// them. The driver dispatches on it and hands it whole to the orchestrators.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kora_installer::cli {

struct Args {
    // General options.
    std::optional<std::string> image_bundle;
    std::optional<std::vector<std::string>> tbus;
    std::optional<std::string> config_file;
    std::optional<std::string> psid;
    std::optional<std::string> device;
    std::optional<std::vector<std::string>> exclude;
    bool skip_restricted = false;
    bool show_target_fw = false;
    bool compare = false;
    bool show_running_fw = false;
    bool show_kora_info = false;
    bool show_kora_host_info = false;
    bool runtime = false;
    bool deferred = false;
    std::optional<int> activate;
    std::optional<std::string> pldm_bundle;
    std::optional<std::string> export_yaml;
    bool check_config_changes = false;

    // Redfish out-of-band options.
    std::optional<std::vector<std::string>> dpu_bmc;
    std::string bmc_user = "admin";
    std::optional<std::string> bmc_password;
    std::optional<std::string> iso;
    std::optional<std::string> iso_cidata;
    bool pldm_force = false;
    bool no_boot_override = false;
    bool no_reset = false;

    // Derived: every run.
    bool bmc_mode = false;
    // Derived: out-of-band runs only.
    std::optional<std::string> os_image;
    std::optional<std::string> remote_url;
    std::optional<std::string> http_server;
    bool auto_serve = false;
    // Derived: in-band runs only.
    bool activation_only_mode = false;
};

}  // namespace kora_installer::cli
