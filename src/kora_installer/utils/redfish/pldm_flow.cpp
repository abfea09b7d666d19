// PLDM staging on every BMC target: skip a BMC that already runs the package, otherwise stage it, judge
// it and read the inventory again; the event log and the results document are written on every path.
#include "kora_installer/utils/infrastructure/log_tree.hpp"
#include "kora_installer/utils/redfish/bmc_attempt.hpp"
#include "kora_installer/utils/redfish/exceptions.hpp"
#include "kora_installer/utils/redfish/pldm_orchestrator.hpp"
#include "kora_installer/utils/redfish/redfish_orchestration.hpp"
#include "kora_installer/utils/redfish/task_progress.hpp"

namespace kora_installer::utils::redfish {

// Throws before any BMC work begins, because redfish_pldm_orchestration calls it ahead of
// _run_parallel. Fields not set here, such as task_timeout_s, keep the defaults of PLDMConfig.
PLDMConfig _build_pldm_config(const cli::Args& args) {
    if (!args.pldm_bundle) throw std::invalid_argument("pldm_bundle is required");
    PLDMConfig cfg;
    cfg.bundle_path = *args.pldm_bundle;
    cfg.force = args.pldm_force;
    return cfg;
}

// Takes one BMC through the whole flow inside attempt.run, filling the attempt's record as it
// goes, so the facts gathered before a failure are already in the record when the failure leaves
// the body. targets_complete says whether targets covers the entire package; without it neither
// the early skip nor the per-component verdict is used.
BmcRunResult _pldm_one_bmc(const BMCConnectionConfig& conn, const PLDMConfig& pldm_cfg,
                           const PldmTargets& targets, bool targets_complete, bool single,
                           const std::optional<std::string>& export_dir) {
    static const BmcFlowKind kPldmStaging{"pldm_staging", "PLDM staging", "PLDM",
                                          &export_redfish_pldm_results_to_yaml};
    auto& log = infrastructure::get_logger(ORCHESTRATION_LOGGER);
    const std::string& host = conn.host;
    BmcAttempt attempt(host, kPldmStaging, export_dir);
    BmcRunResult& record = attempt.record();
    return attempt.run([&] {
        RedfishClient client(conn);
        // This snapshot predates the upload. It supplies the "before" versions, the skip test and
        // the upload address the orchestrator posts to.
        const Inventory& inv = attempt.capture(discover(client));
        record["bmc_firmware_version"] = inv.bmc_firmware_version();
        record["device_mode"] = inv.device_mode() ? Json(*inv.device_mode()) : Json(nullptr);
        // Started as an explicit object because a default Json is null: a package with no known
        // targets is recorded as {} and not as null.
        Json targets_json = Json::object();
        for (const auto& [key, version] : targets) targets_json[key] = version;
        record["pldm_targets"] = targets_json;
        record["fw_versions_before"] = fw_versions_json(inv.fw_versions());
        attempt.connected();

        // Force bypasses this test, so a forced run uploads even when every version matches. On
        // the skip path nothing has been sent to change the firmware, so the "after" versions come
        // from the same snapshot as the "before" ones, with no second read.
        if (!pldm_cfg.force && _pldm_already_current(targets, inv.fw_versions(), targets_complete)) {
            attempt.step("running firmware already matches the bundle \u2014 nothing to stage");
            record["fw_versions_after"] = fw_versions_json(inv.fw_versions());
            record["status"] = "skipped";
            client.close();
            return;
        }
        _PldmTaskProgress progress(host, single);
        PLDMOrchestratorOptions options;
        options.host = host;
        options.targets = targets;
        options.targets_complete = targets_complete;
        // The callback borrows progress, which is declared before orch and therefore outlives it.
        // Keep that order.
        options.on_task_progress = [&progress](const std::optional<Json>& pct,
                                               const std::optional<std::string>& st, double elapsed) {
            progress.on_task_progress(pct, st, elapsed);
        };
        // An empty waiter here makes the orchestrator fall back to TaskWaiter::wait.
        options.task_waiter = flow_timings().task_waiter;
        PLDMOrchestrator orch(client, inv, pldm_cfg, options);
        if (pldm_cfg.force) {
            log.warning("[{}] ForceUpdate enabled \u2014 bypassing BMC version/compatibility checks", host);
            attempt.event("ForceUpdate enabled \u2014 bypassing BMC version/compatibility checks");
        }
        attempt.step("uploading PLDM bundle");
        bool staged = false;
        // The progress display has to be closed on both ways out. The bare rethrow hands the
        // failure on unchanged, so attempt.run sees the original exception type.
        try {
            staged = orch.run();
        } catch (...) {
            progress.close();
            throw;
        }
        progress.close();
        attempt.step(staged ? "PLDM staging complete"
                            : "nothing staged \u2014 all components already current");
        // A false result from run() shares the status "skipped" with the check before the upload.
        // The event log tells the two apart by their step texts.
        record["status"] = staged ? "success" : "skipped";
        attempt.event("status: " + record["status"].get<std::string>());
        // Reading back is best effort. The status is already set, so a failure here leaves a
        // staged run a success. If discover throws, bmc_firmware_version keeps its value from
        // before the upload and fw_versions_after is not set by this block. A RedfishError also
        // goes into the event log, other exceptions only into the program log.
        try {
            const Inventory post = discover(client);
            record["bmc_firmware_version"] = post.bmc_firmware_version();
            record["fw_versions_after"] = fw_versions_json(post.fw_versions());
            attempt.read_back(post);
        } catch (const RedfishError& error) {
            log.warning("[{}] post-staging inventory re-read failed: {}", host, error.what());
            attempt.event(std::string("post-staging inventory re-read failed: ") + error.what());
        } catch (const std::exception& error) {
            log.warning("[{}] post-staging re-read failed; FW post-install snapshot will be empty: {}", host,
                        error.what());
        }
        client.close();
    });
}

// Prepares everything the BMCs share before any of them is started: a missing bundle argument ends
// the run here, and the targets are obtained once, not once per BMC. Targets passed in by the
// caller are used as they are, and the package is then not read for them.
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
    // The lambda borrows cfg, info, single and export_dir from this frame, so every call must have
    // ended before _run_parallel returns. All four are const, which lets parallel calls read them
    // without locking.
    return _run_parallel(
        [&](const BMCConnectionConfig& conn) {
            return _pldm_one_bmc(conn, cfg, info.first, info.second, single, export_dir);
        },
        connections);
}

}  // namespace kora_installer::utils::redfish
