// The read-only inventory of every BMC target: every out-of-band run starts with it.
#include "kora_installer/utils/infrastructure/log_tree.hpp"
#include "kora_installer/utils/redfish/exceptions.hpp"
#include "kora_installer/utils/redfish/redfish_orchestration.hpp"

namespace kora_installer::utils::redfish {
namespace {

// An absent value becomes JSON null, so the key is still present in a successful record.
Json optional_json(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace

// Turns a RedfishError into a failed record for this host instead of letting it out; an exception
// of another kind passes through to the caller.
BmcRunResult _discover_one_bmc(const BMCConnectionConfig& conn, bool write_yaml,
                               const std::optional<std::string>& export_dir) {
    auto& log = infrastructure::get_logger(ORCHESTRATION_LOGGER);
    BmcRunResult record = bmc_run_record(conn.host);
    try {
        RedfishClient client(conn);
        const Inventory inv = discover(client);
        record["status"] = "success";
        record["bmc_firmware_version"] = inv.bmc_firmware_version();
        record["bmc_manager_id"] = inv.bmc_manager_id();
        record["system_id"] = inv.system_id();
        record["chassis_id"] = inv.chassis_id();
        record["os_image_target"] = optional_json(inv.os_image_target());
        record["os_config_target"] = optional_json(inv.os_config_target());
        record["multipart_push_uri"] = inv.multipart_push_uri();
        record["device_mode"] = optional_json(inv.device_mode());
        record["psid"] = optional_json(inv.psid());
        record["part_number"] = optional_json(inv.part_number());
        record["serial_number"] = optional_json(inv.serial_number());
        record["fw_versions"] = fw_versions_json(inv.fw_versions());
        // Still inside the try: a RedfishError raised from here on discards the success record
        // filled above.
        _write_discovery_log(conn.host, inv);
        if (write_yaml) export_redfish_running_fw_to_yaml(conn.host, inv, export_dir);
        // Closed explicitly so that a RedfishError from closing is caught below and reported as
        // this host's failure.
        client.close();
    } catch (const RedfishError& error) {
        log.debug("[{}] discovery failed: {}", conn.host, error.what());
        // A failure after discovery returned (closing the client) still leaves only the failure keys.
        BmcRunResult failed = bmc_run_record(conn.host, "failed", redfish_error_summary(error));
        // The key is added only for refused credentials; other failures leave it out rather than
        // setting it to false.
        if (dynamic_cast<const AuthenticationError*>(&error)) failed["auth_failed"] = true;
        return failed;
    }
    return record;
}

BmcRunResults redfish_discover_orchestration(const cli::Args& args) {
    std::vector<BMCConnectionConfig> connections;
    // All connections are built before the first discovery starts, so an exception while building
    // one stops the whole run early.
    for (const auto& host : host_list(args)) connections.push_back(_build_connection(args, host));
    infrastructure::get_logger(ORCHESTRATION_LOGGER)
        .debug("Discovering {} BMC target(s)", connections.size());
    const bool write_yaml = args.show_running_fw;
    const auto export_dir = args.export_yaml;
    // The lambda refers to the two locals above, so they must stay alive until the last discovery
    // has ended. It hands the same export settings to each host.
    return _run_parallel(
        [&](const BMCConnectionConfig& conn) { return _discover_one_bmc(conn, write_yaml, export_dir); },
        connections);
}

}  // namespace kora_installer::utils::redfish
