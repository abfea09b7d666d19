/*
 * Runs one flow against one BMC and gathers what its closing files need: events, inventory and
 * version maps. Inside the callback given to run, capture must come before connected, which reads
 * the stored inventory; read_back follows the change. run then hands everything collected to
 * finish, which writes the files.
 */
#include "kora_installer/utils/redfish/bmc_attempt.hpp"

#include "kora_installer/utils/infrastructure/log_tree.hpp"
#include "kora_installer/utils/redfish/exceptions.hpp"

namespace kora_installer::utils::redfish {
namespace {

infrastructure::Logger& logger() {
    return infrastructure::get_logger(ORCHESTRATION_LOGGER);
}

}  // namespace

// record_ is built from host_ because the parameter has been moved from by then. kind is kept by
// reference, so it must outlive the attempt.
BmcAttempt::BmcAttempt(std::string host, const BmcFlowKind& kind, std::optional<std::string> export_dir)
    : host_(std::move(host)),
      kind_(kind),
      export_dir_(std::move(export_dir)),
      record_(bmc_run_record(host_)) {}

void BmcAttempt::event(const std::string& message) {
    events_.push_back(event_line(message));
}

void BmcAttempt::step(const std::string& message) {
    logger().info("[{}] {}", host_, message);
    event(message);
}

const Inventory& BmcAttempt::capture(Inventory inventory) {
    return inventory_.emplace(std::move(inventory));
}

void BmcAttempt::connected() {
    step("connected \u2014 BMC FW " + inventory_->bmc_firmware_version());
    _write_fw_snapshot(host_, *inventory_, "pre_install");
    pre_fw_ = _fw_versions_from_inv(*inventory_);
}

void BmcAttempt::read_back(const Inventory& post) {
    _write_fw_snapshot(host_, post, "post_install");
    post_fw_ = _fw_versions_from_inv(post);
}

// The inner try turns a RedfishError into a "failed" record; the outer one lets other exceptions
// pass on after cleanup and finish. Cleanup runs before finish, so events it adds still reach the
// log.
BmcRunResult BmcAttempt::run(const std::function<void()>& attempt, const std::function<void()>& cleanup) {
    try {
        try {
            attempt();
        } catch (const RedfishError& error) {
            logger().debug("[{}] {} failed: {}", host_, kind_.failure, error.what());
            record_["status"] = "failed";
            record_["error"] = redfish_error_summary(error);
            event(std::string("FAILED: ") + error.what());
        }
    } catch (...) {
        if (cleanup) cleanup();
        finish();
        throw;
    }
    if (cleanup) cleanup();
    finish();
    return record_;
}

void BmcAttempt::finish() {
    _write_bmc_event_log(host_, kind_.event_log, events_);
    if (!inventory_) {
        logger().warning("[{}] discovery failed before inventory was captured; no {} results YAML written",
                         host_, kind_.document);
        return;
    }
    const std::string status = record_.value("status", std::string("failed"));
    const std::optional<std::string> error =
        record_["error"].is_string() ? std::optional<std::string>(record_["error"].get<std::string>())
                                     : std::nullopt;
    // The version maps start as empty objects, so an attempt that ended before read_back exports
    // no post-upgrade versions.
    kind_.export_results(host_, *inventory_, pre_fw_, post_fw_, status, error, export_dir_);
}

}  // namespace kora_installer::utils::redfish
