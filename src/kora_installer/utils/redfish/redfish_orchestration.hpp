// The out-of-band flows: one per-BMC flow per target (inventory discovery, PLDM staging, ISO install),
// run on the caller's thread for one target and on one worker per target otherwise; the per-BMC log
// files, the YAML result documents and the progress displays those flows keep.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kora_installer/cli/args.hpp"
#include "kora_installer/utils/redfish/config.hpp"
#include "kora_installer/utils/redfish/install_monitor.hpp"
#include "kora_installer/utils/redfish/inventory.hpp"
#include "kora_installer/utils/redfish/json_text.hpp"
#include "kora_installer/utils/redfish/pldm_verdict.hpp"
#include "kora_installer/utils/redfish/task_waiter.hpp"

namespace kora_installer::utils::redfish {

inline constexpr std::string_view ORCHESTRATION_LOGGER = "kora_installer.utils.redfish.redfish_orchestration";

// The result of one per-BMC flow: "dpu_bmc", "status", "error", then the flow's own keys.
using BmcRunResult = Json;
using BmcRunResults = std::vector<BmcRunResult>;

// Component key to the version a PLDM package carries, and whether every image was accounted for.
using PldmTargetsInfo = std::pair<PldmTargets, bool>;

// The waits and pauses of the flows. The command line always runs with the defaults; tests shorten them.
struct FlowTimings {
    double monitor_budget_s = 3600.0;            // the installation monitor, after the Arm reset
    std::optional<double> monitor_poll_s{};      // absent: the monitor's own default
    std::optional<double> osrunning_stable_s{};  // absent: the ISOConfig's
    TaskWaitFn task_waiter = nullptr;            // absent: TaskWaiter::wait
};
const FlowTimings& flow_timings();
void set_flow_timings_for_tests(FlowTimings timings);

// ---- per-BMC files ----
std::string _host_safe(const std::string& host);
std::optional<std::string> _redfish_json_log_path(const std::string& host);
void _write_bmc_event_log(const std::string& host, const std::string& operation,
                          const std::vector<std::string>& events);
void _write_fw_snapshot(const std::string& host, const Inventory& inv, const std::string& phase);
void _write_discovery_log(const std::string& host, const Inventory& inv);
// "[" + local "%H:%M:%S" + "] " + message.
std::string event_line(const std::string& message);
// Local time through localtime_r.
std::string local_time_text(const char* format);

// ---- result documents ----
Json fw_versions_json(const FwVersions& versions);
Json _fw_versions_from_inv(const Inventory& inv);
std::pair<std::string, Json> _build_redfish_device_entry(
    const std::string& host, const Inventory& inv, const Json& pre_fw, const Json& post_fw,
    const std::string& status, const std::optional<std::string>& error = std::nullopt);
void _save_redfish_yaml(const Json& data, const std::string& prefix, const std::string& host,
                        const std::optional<std::string>& export_dir = std::nullopt);
void export_redfish_running_fw_to_yaml(const std::string& host, const Inventory& inv,
                                       const std::optional<std::string>& export_dir = std::nullopt);
void export_redfish_iso_results_to_yaml(const std::string& host, const Inventory& inv, const Json& pre_fw,
                                        const Json& post_fw, const std::string& status,
                                        const std::optional<std::string>& error = std::nullopt,
                                        const std::optional<std::string>& export_dir = std::nullopt);
void export_redfish_pldm_results_to_yaml(const std::string& host, const Inventory& inv, const Json& pre_fw,
                                         const Json& post_fw, const std::string& status,
                                         const std::optional<std::string>& error = std::nullopt,
                                         const std::optional<std::string>& export_dir = std::nullopt);

// ---- runner ----
// A new result record: "dpu_bmc", then "status" and "error".
BmcRunResult bmc_run_record(const std::string& host, const std::string& status = "unknown",
                            Json error = nullptr);
std::vector<std::string> host_list(const cli::Args& args);
BMCConnectionConfig _build_connection(const cli::Args& args, const std::string& host);
using BmcFlow = std::function<BmcRunResult(const BMCConnectionConfig&)>;
BmcRunResults _run_parallel(const BmcFlow& func, const std::vector<BMCConnectionConfig>& connections);

// ---- PLDM targets ----
PldmTargetsInfo _read_pldm_targets(const std::string& bundle_path);
inline PldmTargetsInfo read_pldm_targets(const std::string& bundle_path) {
    return _read_pldm_targets(bundle_path);
}
bool _pldm_already_current(const PldmTargets& targets, const FwVersions& fw_versions, bool complete);

// ---- entries and flows ----
BmcRunResult _discover_one_bmc(const BMCConnectionConfig& conn, bool write_yaml = false,
                               const std::optional<std::string>& export_dir = std::nullopt);
BmcRunResults redfish_discover_orchestration(const cli::Args& args);

PLDMConfig _build_pldm_config(const cli::Args& args);
BmcRunResult _pldm_one_bmc(const BMCConnectionConfig& conn, const PLDMConfig& pldm_cfg,
                           const PldmTargets& targets, bool targets_complete, bool single = false,
                           const std::optional<std::string>& export_dir = std::nullopt);
BmcRunResults redfish_pldm_orchestration(const cli::Args& args,
                                         const std::optional<PldmTargetsInfo>& targets_info = std::nullopt);

ISOConfig _build_iso_config(const cli::Args& args);
BmcRunResult _iso_one_bmc(const BMCConnectionConfig& conn, const ISOConfig& iso_cfg, bool single = false,
                          const std::optional<std::string>& export_dir = std::nullopt);
BmcRunResults redfish_iso_orchestration(const cli::Args& args);
std::string _read_bmc_fw_version(RedfishClient& client, const std::string& bmc_manager_id);
std::optional<std::string> _format_iso_size(const std::optional<std::string>& path);

}  // namespace kora_installer::utils::redfish
