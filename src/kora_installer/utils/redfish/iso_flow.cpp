// The operating-system install on every BMC target: pre-flight, upload (from our own file server for a
// local image), media, one-time boot, Arm reset, monitoring with the eject decision, version read-back;
// the event log and the results document are written on every path.
#include <cmath>
#include <filesystem>
#include <memory>

#include "kora_installer/utils/core/constants.hpp"
#include "kora_installer/utils/infrastructure/log_tree.hpp"
#include "kora_installer/utils/redfish/bmc_attempt.hpp"
#include "kora_installer/utils/redfish/constants.hpp"
#include "kora_installer/utils/redfish/eject_strategy.hpp"
#include "kora_installer/utils/redfish/exceptions.hpp"
#include "kora_installer/utils/redfish/http_server.hpp"
#include "kora_installer/utils/redfish/iso_orchestrator.hpp"
#include "kora_installer/utils/redfish/redfish_orchestration.hpp"
#include "kora_installer/utils/redfish/task_progress.hpp"

namespace kora_installer::utils::redfish {
namespace {

// An absent value and an empty string count alike as not given, so an option passed as "" chooses
// the same path as one left out.
bool non_empty(const std::optional<std::string>& value) {
    return value && !value->empty();
}

}  // namespace

// Only the fields set here come from the arguments. eject_after, follow and
// osrunning_stable_seconds, which _iso_one_bmc reads later to steer the monitoring, keep the
// defaults of ISOConfig.
ISOConfig _build_iso_config(const cli::Args& args) {
    ISOConfig cfg;
    cfg.image_path = args.os_image;
    cfg.config_path = args.iso_cidata;
    cfg.http_server = args.http_server;
    cfg.remote_url = args.remote_url;
    cfg.auto_serve = args.auto_serve;
    cfg.no_boot_override = args.no_boot_override;
    cfg.no_reset = args.no_reset;
    return cfg;
}

// An empty string stands for "not known": a failed request, a body that is no object, and a
// missing or non-string version all end there. It is read after the install, so a standard
// exception here must not fail the attempt; the caller then keeps the version found at the start.
std::string _read_bmc_fw_version(RedfishClient& client, const std::string& bmc_manager_id) {
    try {
        const Json body = client.get(std::string(REDFISH_ROOT) + "/Managers/" + bmc_manager_id).json();
        if (!body.is_object()) return "";
        const auto it = body.find("FirmwareVersion");
        return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
    } catch (const std::exception&) {
        return "";
    }
}

// Counts in units of 1048576 bytes and rounds to the nearest whole one: 1610612736 bytes give
// "1536 MB". Under the default rounding mode a half goes to the even neighbour, so 2621440 bytes
// (2.5) give "2 MB". The error_code overload makes an unreadable file yield no size instead of an
// exception, as the size only decorates a log line.
std::optional<std::string> _format_iso_size(const std::optional<std::string>& path) {
    if (!non_empty(path)) return std::nullopt;
    std::error_code error;
    const auto size = std::filesystem::file_size(*path, error);
    if (error) return std::nullopt;
    return std::to_string(static_cast<long long>(std::nearbyint(static_cast<double>(size) / 1048576.0))) +
           " MB";
}

// The server, the progress display and the helpers are declared outside the work lambda because
// the lambdas borrow them by reference. stop_server can thus still reach the server when the work
// has ended early by an exception.
BmcRunResult _iso_one_bmc(const BMCConnectionConfig& conn, const ISOConfig& iso_cfg, bool single,
                          const std::optional<std::string>& export_dir) {
    static const BmcFlowKind kIsoInstall{"iso_install", "ISO install", "ISO",
                                         &export_redfish_iso_results_to_yaml};
    auto& log = infrastructure::get_logger(ORCHESTRATION_LOGGER);
    const std::string& host = conn.host;
    BmcAttempt attempt(host, kIsoInstall, export_dir);
    // A reference into the attempt, so fields set before a later step throws are already in the
    // record.
    BmcRunResult& record = attempt.record();
    auto ev = [&](const std::string& message) { attempt.event(message); };
    std::unique_ptr<EphemeralISOServer> iso_server;
    _UploadProgress upload_progress(host, single);
    const FlowTimings timings = flow_timings();
    // The pointer is looked at when this is called, not when it is defined: without a local server
    // it does nothing. It can follow the stop made after the upload, so stopping the server twice
    // has to be harmless.
    const auto stop_server = [&] {
        if (iso_server) iso_server->stop();
    };
    // Ejects the image, then the configuration; a slot that fails is logged and the other still tried.
    const auto eject_both_media = [&](ISOOrchestrator& orch, const std::string& what) {
        for (const std::string slot : {"image", "config"}) {
            // Only RedfishError is absorbed, slot by slot; any other exception leaves the loop and
            // passes to the caller. The record's status is not touched here.
            try {
                if (slot == "image")
                    orch.eject_image();
                else
                    orch.eject_config();
            } catch (const RedfishError& error) {
                log.warning("[{}] {} media {} failed: {}", host, slot, what, error.what());
                ev(slot + " media " + what + " failed: " + error.what());
            }
        }
    };

    return attempt.run(
        [&] {
            RedfishClient client(conn);
            const Inventory& inv = attempt.capture(discover(client));
            // Both version fields start with the same value. The first is overwritten by the
            // read-back after the install, while the "before" field keeps this one.
            record["bmc_firmware_version"] = inv.bmc_firmware_version();
            record["bmc_firmware_version_before"] = inv.bmc_firmware_version();
            record["device_mode"] = inv.device_mode() ? Json(*inv.device_mode()) : Json(nullptr);
            attempt.connected();

            std::optional<std::string> http_server;
            // A remote URL takes precedence over auto-serving, and without a local image there is
            // nothing to serve; in either case http_server stays absent in the options.
            if (iso_cfg.auto_serve && !non_empty(iso_cfg.remote_url) && non_empty(iso_cfg.image_path)) {
                core::OrderedMap<std::string, std::string> files;
                // The key is the bare file name and the value the full path: /data/os.iso is
                // registered as os.iso.
                files.set(std::filesystem::path(*iso_cfg.image_path).filename().string(),
                          *iso_cfg.image_path);
                if (non_empty(iso_cfg.config_path))
                    files.set(std::filesystem::path(*iso_cfg.config_path).filename().string(),
                              *iso_cfg.config_path);
                iso_server = std::make_unique<EphemeralISOServer>(files, host);
                iso_server->start();
                http_server = iso_server->base();
                attempt.step("auto-serving ISO at http://" + *http_server);
            }

            ISOOrchestratorOptions options;
            options.http_server = http_server;
            options.task_waiter = timings.task_waiter;
            options.progress_cb = [&upload_progress](const std::optional<Json>& pct,
                                                     const std::optional<std::string>& st, double elapsed) {
                upload_progress.on_task_progress(pct, st, elapsed);
            };
            ISOOrchestrator orch(client, inv, iso_cfg, options);
            attempt.step("running pre-flight checks");
            orch.preflight();
            const auto size =
                non_empty(iso_cfg.remote_url) ? std::nullopt : _format_iso_size(iso_cfg.image_path);
            log.info(
                "[{}] pre-flight passed; uploading ISO{} \u2014 the BMC is pulling it, this can take several "
                "minutes",
                host, non_empty(size) ? " (" + *size + ")" : std::string());
            ev("pre-flight passed; uploading ISO");
            // Upload and insertion are called separately, not through upload_and_insert(), so that
            // the server can be stopped between them. The progress display is closed on both ways
            // out, and a refused or unconfirmed insertion is rethrown, so the card is not reset
            // without its media.
            try {
                orch.upload_images();
                // The BMC holds the images now: nothing more may be pulled from this machine.
                if (iso_server) iso_server->stop();
                orch.insert_media();
            } catch (...) {
                upload_progress.close();
                throw;
            }
            upload_progress.close();

            attempt.step("media inserted; triggering ArmReset");
            orch.boot_and_reset();
            if (orch.posts_reset()) attempt.step("ArmReset posted");

            const bool manual = iso_cfg.eject_after == "manual";
            bool timed_out = false;
            // Every mode but manual has to be monitored, because the eject is decided during the
            // polls; manual mode is monitored only when follow is set.
            if (iso_cfg.follow || !manual) {
                EjectStrategy eject_strategy(
                    eject_mode_from_string(iso_cfg.eject_after),
                    timings.osrunning_stable_s.value_or(iso_cfg.osrunning_stable_seconds));
                // follow() gets only a pointer to this event, so it must live until that call has
                // returned.
                StopEvent stop_event;
                attempt.step("monitoring boot progress");
                FollowOptions follow_options;
                follow_options.poll_s = timings.monitor_poll_s;
                follow_options.stop_event = &stop_event;
                // Each state is handed to the eject strategy, whose verdict on_poll then asks for.
                follow_options.on_boot_progress = [&](const std::string& state) {
                    log.debug("[{}] BootProgress \u2192 {}", host, state);
                    ev("BootProgress \u2192 " + state);
                    eject_strategy.on_boot_progress(state);
                };
                // The text is the first non-empty string of Message and Name: an entry with
                // Message "", Name "Boot" and Id 7 gives "PostCode 7: Boot". A string Id is taken
                // as it is, since dump() would put quotes around it.
                follow_options.on_post_code = [&](const Json& entry) {
                    std::string msg;
                    for (const char* key : {"Message", "Name"}) {
                        const auto it = entry.find(key);
                        if (msg.empty() && it != entry.end() && it->is_string()) msg = it->get<std::string>();
                    }
                    const auto id = entry.find("Id");
                    const std::string id_text = id == entry.end() ? "None"
                                                : id->is_string() ? id->get<std::string>()
                                                                  : id->dump();
                    ev("PostCode " + id_text + ": " + msg);
                };
                // The event is set whether or not the ejects succeeded, so a failed slot is logged
                // but not tried again at a next poll.
                follow_options.on_poll = [&] {
                    if (!eject_strategy.should_eject_now()) return;
                    log.info("[{}] eject condition met, ejecting media", host);
                    ev("eject condition met; ejecting media");
                    eject_both_media(orch, "eject");
                    stop_event.set();
                };
                follow_options.max_wall_s = timings.monitor_budget_s;
                // In manual mode the end is tied to the running system.
                follow_options.terminate_on_osrunning = manual;
                try {
                    const std::string last_state = follow(client, inv.system_id(), follow_options);
                    record["last_boot_progress"] = last_state;
                    attempt.step("monitoring ended \u2014 last BootProgress: " + last_state);
                } catch (const TaskTimeout& timeout) {
                    // The timeout is not passed on, so the failure has to be written into the
                    // record here; other exceptions leave the work lambda.
                    timed_out = true;
                    const long mins = std::lround(core::REDFISH_ISO_INSTALL_TIMEOUT_S / 60.0);
                    const std::string timed_out_msg =
                        "ISO installation timed out after " + std::to_string(mins) + " minutes";
                    log.error("[{}] {}", host, timed_out_msg);
                    ev("FAILED: " + timed_out_msg);
                    eject_both_media(orch, "release after timeout");
                    ev("media release attempted after timeout");
                    record["status"] = "failed";
                    record["error"] = timed_out_msg + " (" + timeout.what() + ")";
                }
            }
            // Skipped after a timeout, as the lines below would overwrite the "failed" status with
            // "success".
            if (!timed_out) {
                // Unlike eject_both_media, these calls let an error through: a failing eject ends
                // the attempt before success is recorded, and a failing image eject leaves the
                // configuration untried.
                if (manual) {
                    orch.eject_image();
                    orch.eject_config();
                }
                const std::string fw_after = _read_bmc_fw_version(client, inv.bmc_manager_id());
                if (!fw_after.empty()) {
                    record["bmc_firmware_version"] = fw_after;
                    if (fw_after != inv.bmc_firmware_version()) {
                        log.info("[{}] BMC FW {} \u2192 {}", host, inv.bmc_firmware_version(), fw_after);
                        ev("BMC FW updated: " + inv.bmc_firmware_version() + " \u2192 " + fw_after);
                    }
                }
                record["status"] = "success";
                ev("status: success");
                // The status is already set, so a failing discovery costs only the snapshot and
                // leaves the install a success.
                try {
                    attempt.read_back(discover(client));
                } catch (const std::exception& error) {
                    log.warning(
                        "[{}] post-install re-discover failed; FW post-install snapshot will be empty: {}",
                        host, error.what());
                }
            }
            client.close();
        },
        stop_server);
}

BmcRunResults redfish_iso_orchestration(const cli::Args& args) {
    // All connections are built before the first install starts, so an error in building one stops
    // the whole run with no card touched.
    std::vector<BMCConnectionConfig> connections;
    for (const auto& host : host_list(args)) connections.push_back(_build_connection(args, host));
    const ISOConfig cfg = _build_iso_config(args);
    infrastructure::get_logger(ORCHESTRATION_LOGGER)
        .info("Starting ISO installation on {} DPU(s)", connections.size());
    const bool single = connections.size() == 1;
    const auto export_dir = args.export_yaml;
    // The lambda borrows cfg, single and export_dir from this frame; the configuration is shared
    // by all targets and is only read.
    return _run_parallel(
        [&](const BMCConnectionConfig& conn) { return _iso_one_bmc(conn, cfg, single, export_dir); },
        connections);
}

}  // namespace kora_installer::utils::redfish
