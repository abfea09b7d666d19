// PLDM staging on every BMC target: skip a BMC that already runs the package, otherwise stage it, judge
// it and read the inventory again; the event log and the results document are written on every path.
#include "kora_installer/utils/infrastructure/log_tree.hpp"
#include "kora_installer/utils/redfish/exceptions.hpp"
#include "kora_installer/utils/redfish/pldm_orchestrator.hpp"
#include "kora_installer/utils/redfish/redfish_orchestration.hpp"
#include "kora_installer/utils/redfish/task_progress.hpp"

namespace kora_installer::utils::redfish {

PLDMConfig _build_pldm_config(const cli::Args& args) {
    if (!args.pldm_bundle) throw std::invalid_argument("pldm_bundle is required");
    PLDMConfig cfg;
    cfg.bundle_path = *args.pldm_bundle;
    cfg.force = args.pldm_force;
    return cfg;
}

BmcRunResult _pldm_one_bmc(const BMCConnectionConfig& conn, const PLDMConfig& pldm_cfg,
                           const PldmTargets& targets, bool targets_complete, bool single,
                           const std::optional<std::string>& export_dir) {
    auto& log = infrastructure::get_logger(ORCHESTRATION_LOGGER);
    const std::string& host = conn.host;
    BmcRunResult record = Json::object();
    record["dpu_bmc"] = host;
    record["status"] = "unknown";
    record["error"] = nullptr;
    std::vector<std::string> events;
    auto ev = [&](const std::string& message) { events.push_back(event_line(message)); };
    std::optional<Inventory> captured;
    Json pre_fw = Json::object();
    Json post_fw = Json::object();

    // Runs however the attempt ended, also before a failure outside the Redfish family travels on.
    auto finish = [&] {
        _write_bmc_event_log(host, "pldm_staging", events);
        if (captured) {
            const std::string status = record.value("status", std::string("failed"));
            const std::optional<std::string> error =
                record["error"].is_string() ? std::optional<std::string>(record["error"].get<std::string>())
                                            : std::nullopt;
            export_redfish_pldm_results_to_yaml(host, *captured, pre_fw, post_fw, status, error, export_dir);
        } else {
            log.warning("[{}] discovery failed before inventory was captured; no PLDM results YAML written",
                        host);
        }
    };

    try {
        try {
            RedfishClient client(conn);
            captured.emplace(discover(client));
            const Inventory& inv = *captured;
            record["bmc_firmware_version"] = inv.bmc_firmware_version();
            record["device_mode"] = inv.device_mode() ? Json(*inv.device_mode()) : Json(nullptr);
            Json targets_json = Json::object();
            for (const auto& [key, version] : targets) targets_json[key] = version;
            record["pldm_targets"] = targets_json;
            record["fw_versions_before"] = fw_versions_json(inv.fw_versions());
            log.info("[{}] connected \u2014 BMC FW {}", host, inv.bmc_firmware_version());
            ev("connected \u2014 BMC FW " + inv.bmc_firmware_version());
            _write_fw_snapshot(host, inv, "pre_install");
            pre_fw = _fw_versions_from_inv(inv);

            if (!pldm_cfg.force && _pldm_already_current(targets, inv.fw_versions(), targets_complete)) {
                log.info("[{}] running firmware already matches the bundle \u2014 nothing to stage", host);
                ev("running firmware already matches the bundle \u2014 nothing to stage");
                record["fw_versions_after"] = fw_versions_json(inv.fw_versions());
                record["status"] = "skipped";
            } else {
                _PldmTaskProgress progress(host, single);
                PLDMOrchestratorOptions options;
                options.host = host;
                options.targets = targets;
                options.targets_complete = targets_complete;
                options.on_task_progress = [&progress](const std::optional<Json>& pct,
                                                       const std::optional<std::string>& st, double elapsed) {
                    progress.on_task_progress(pct, st, elapsed);
                };
                options.task_waiter = flow_timings().task_waiter;
                PLDMOrchestrator orch(client, inv, pldm_cfg, options);
                if (pldm_cfg.force) {
                    log.warning("[{}] ForceUpdate enabled \u2014 bypassing BMC version/compatibility checks",
                                host);
                    ev("ForceUpdate enabled \u2014 bypassing BMC version/compatibility checks");
                }
                log.info("[{}] uploading PLDM bundle", host);
                ev("uploading PLDM bundle");
                bool staged = false;
                try {
                    staged = orch.run();
                } catch (...) {
                    progress.close();
                    throw;
                }
                progress.close();
                if (staged) {
                    log.info("[{}] PLDM staging complete", host);
                    ev("PLDM staging complete");
                } else {
                    log.info("[{}] nothing staged \u2014 all components already current", host);
                    ev("nothing staged \u2014 all components already current");
                }
                record["status"] = staged ? "success" : "skipped";
                ev("status: " + record["status"].get<std::string>());
                try {
                    const Inventory post = discover(client);
                    record["bmc_firmware_version"] = post.bmc_firmware_version();
                    record["fw_versions_after"] = fw_versions_json(post.fw_versions());
                    _write_fw_snapshot(host, post, "post_install");
                    post_fw = _fw_versions_from_inv(post);
                } catch (const RedfishError& error) {
                    log.warning("[{}] post-staging inventory re-read failed: {}", host, error.what());
                    ev(std::string("post-staging inventory re-read failed: ") + error.what());
                } catch (const std::exception& error) {
                    log.warning(
                        "[{}] post-staging re-read failed; FW post-install snapshot will be empty: {}", host,
                        error.what());
                }
            }
            client.close();
        } catch (const RedfishError& error) {
            log.debug("[{}] PLDM staging failed: {}", host, error.what());
            record["status"] = "failed";
            record["error"] = redfish_error_summary(error);
            ev(std::string("FAILED: ") + error.what());
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
    return record;
}

BmcRunResults redfish_pldm_orchestration(const cli::Args& args,
                                         const std::optional<PldmTargetsInfo>& targets_info) {
    std::vector<BMCConnectionConfig> connections;
    for (const auto& host : host_list(args)) connections.push_back(_build_connection(args, host));
    const PLDMConfig cfg = _build_pldm_config(args);
    const PldmTargetsInfo info = targets_info ? *targets_info : read_pldm_targets(cfg.bundle_path);
    infrastructure::get_logger(ORCHESTRATION_LOGGER)
        .info("Starting PLDM staging on {} BMC target(s)", connections.size());
    const bool single = connections.size() == 1;
    const auto export_dir = args.export_yaml;
    return _run_parallel(
        [&](const BMCConnectionConfig& conn) {
            return _pldm_one_bmc(conn, cfg, info.first, info.second, single, export_dir);
        },
        connections);
}

}  // namespace kora_installer::utils::redfish
