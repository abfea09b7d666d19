/*
 * Carries a package to one BMC and decides from what the BMC then reports whether anything is
 * pending. The task returned by the upload feeds the verdict, which looks first at failure
 * messages in the task, then at versions read afresh for each component or, when the targets are
 * incomplete, at the presence of the pending bundle. A bad verdict is thrown, so control does not
 * reach the banner. The inventory given to the constructor supplies only the upload address;
 * whatever the verdict judges is fetched after the task has ended.
 */
#include "kora_installer/utils/redfish/pldm_orchestrator.hpp"

#include <algorithm>

#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/infrastructure/log_tree.hpp"
#include "kora_installer/utils/redfish/constants.hpp"
#include "kora_installer/utils/redfish/exceptions.hpp"

namespace kora_installer::utils::redfish {
namespace {

infrastructure::Logger& log() {
    return infrastructure::get_logger(PLDM_ORCHESTRATOR_LOGGER);
}

// Must stay above ACTIVATION_BANNER: objects in one source file are initialised in the order they
// are defined, and the banner is built from this string at start-up.
const std::string kRule(80, '=');

}  // namespace

const std::string ACTIVATION_BANNER =
    "\n" + kRule + "\n" +
    "PLDM bundle staged successfully. Activation requires a full card power cycle.\n"
    "\n"
    "  1. Power off the Ventaro card (full chassis power cycle \u2014 NOT ArmReset).\n"
    "  2. Wait for the card to complete POST.\n"
    "  3. Verify the new firmware versions are active.\n" +
    kRule + "\n";

// Uses dump_json and not the library's own dump(), whose compact form has no space after the colon
// and would give 20 characters instead of 21.
std::string pldm_update_parameters(bool force) {
    if (!force) return "{}";
    Json parameters = Json::object();
    parameters["ForceUpdate"] = true;
    return dump_json(parameters);
}

// Absent targets become an empty set, which sends the verdict to the pending-bundle test whatever
// targets_complete says.
PLDMOrchestrator::PLDMOrchestrator(RedfishClient& client, const Inventory& inventory, PLDMConfig cfg,
                                   PLDMOrchestratorOptions options)
    : client_(client),
      inv_(inventory),
      cfg_(std::move(cfg)),
      host_(std::move(options.host)),
      targets_(options.targets.value_or(PldmTargets{})),
      targets_complete_(options.targets_complete),
      on_task_progress_(std::move(options.on_task_progress)),
      task_waiter_(options.task_waiter ? std::move(options.task_waiter) : TaskWaitFn(&TaskWaiter::wait)) {}

// Any throw from the verdict skips both the banner and the "nothing staged" messages. A forced run
// that stages nothing is logged as a warning, since the operator asked for the package to be
// staged regardless of versions.
bool PLDMOrchestrator::run() {
    preflight();
    const Json task = upload_and_wait();
    const bool staged = verify_staged_bundle(task);
    if (staged) {
        print_activation_banner();
    } else if (cfg_.force) {
        log().warning(
            "ForceUpdate was requested but the BMC staged nothing \u2014 all components reported identical "
            "to "
            "the running firmware");
    } else {
        log().info("PLDM bundle: all components already current \u2014 nothing staged");
    }
    return staged;
}

// The state is only logged: whatever the BMC reports, run() goes on to the upload.
void PLDMOrchestrator::preflight() {
    log().debug("UpdateService.Status.State={} (gate disabled)",
                escaped_peer_text(client_.probe_update_service_state()));
}

Json PLDMOrchestrator::upload_and_wait() {
    const std::vector<FormField> fields{
        FormField{"UpdateParameters", pldm_update_parameters(cfg_.force), "application/octet-stream"}};
    const FilePart file{"UpdateFile", cfg_.bundle_path, "application/octet-stream"};
    log().debug("POSTing PLDM bundle to {}", inv_.multipart_push_uri());
    const Response response = client_.multipart(inv_.multipart_push_uri(), fields, file);
    const auto handle = RedfishClient::extract_task_handle(response);
    // Without a task address there is nothing to poll and the outcome could not be learned, so
    // even an accepted POST counts as a failure here. The status code goes into the error to show
    // how the BMC answered.
    if (!handle || handle->empty()) {
        throw RedfishHTTPError("POST(multipart)", inv_.multipart_push_uri(), response.status_code,
                               "no Location header or @odata.id in response body");
    }
    log().debug("PLDM task: {}", escaped_peer_text(*handle));
    // The steps that follow rely on the waiter returning only for a task that reached Completed;
    // verify_staged_bundle reads the task's messages and does not look at its state.
    Json task = task_waiter_(client_, *handle, static_cast<double>(cfg_.task_timeout_s),
                             TaskWaitOptions{.poll_s = PLDM_TASK_POLL_S, .on_progress = on_task_progress_});
    log().debug("PLDM upload task reached Completed; verifying staged bundle");
    return task;
}

// Logs the member list and the summary before any check can throw, so a failed run leaves them in
// the log too.
bool PLDMOrchestrator::verify_staged_bundle(const Json& task) {
    const Json messages = task_messages(task);
    const std::vector<std::string> ids = firmware_inventory_member_ids();
    const bool pending_present = std::find(ids.begin(), ids.end(), PENDING_BUNDLE_ID) != ids.end();
    std::vector<std::string> sorted = ids;
    core::sort_by_code_point(sorted);
    const std::string joined = core::join(sorted, ", ");
    log().debug("FirmwareInventory members after staging: {}",
                joined.empty() ? "(none)" : escaped_peer_text(joined));
    log_staging_summary(staging_summary_lines(messages), pending_present);

    // A reported component failure outweighs all other evidence: even with a pending bundle
    // present, part of the package did not go through.
    if (const auto details = failed_message_details(messages)) {
        throw PLDMStagingIncomplete("PLDM staging reported component failure(s): " +
                                    escaped_peer_text(*details) + " \u2014 do NOT power cycle the card.");
    }
    // With complete targets the versions decide alone and pending_present is not consulted. That
    // lets a BMC that already runs everything return false instead of failing for want of a
    // pending bundle.
    if (!targets_.empty() && targets_complete_) return verify_components_staged();
    if (pending_present) return true;
    // With incomplete targets a missing bundle cannot be told apart from "already current", so it
    // is an error. A false result can therefore come only from verify_components_staged.
    throw PLDMStagingIncomplete(
        "PLDM task completed but '" + std::string(PENDING_BUNDLE_ID) +
        "' is absent from UpdateService/FirmwareInventory - PLDM update action failed.");
}

// One component that is neither pending nor running at its target is enough to throw, even when
// others staged. With targets A 2.0 and B 3.0, A pending 2.0 and B running 3.0 give true; both
// already running their targets, with nothing matching in pending, give false.
bool PLDMOrchestrator::verify_components_staged() {
    const ComponentStaging staging = judge_components(targets_, read_fw_versions(client_));
    if (!staging.not_staged.empty()) {
        throw PLDMStagingIncomplete("PLDM staging incomplete \u2014 " + component_labels(staging.not_staged) +
                                    " did not stage the target version. Do NOT power cycle the card.");
    }
    return !staging.staged.empty();
}

std::vector<std::string> PLDMOrchestrator::firmware_inventory_member_ids() {
    std::vector<std::string> ids;
    for (const auto& address : members(client_, std::string(UPDATE_SERVICE_URI) + "/FirmwareInventory"))
        ids.push_back(id_from_odata(address));
    return ids;
}

// Empty lines mean that no message was recognised, which is not an error. The lines still hold raw
// text from the BMC, so they are escaped here, at the point of logging.
void PLDMOrchestrator::log_staging_summary(const std::vector<std::string>& lines, bool pending_present) {
    const std::string prefix = host_ && !host_->empty() ? "[" + *host_ + "] " : "";
    if (lines.empty()) {
        log().debug("{}PLDM staging summary unavailable from task Messages (Pending_Bundle present={})",
                    prefix, pending_present ? "True" : "False");
        return;
    }
    log().debug("{}PLDM staging summary:", prefix);
    for (const auto& line : lines) log().debug("{}  {}", prefix, escaped_peer_text(line));
}

void PLDMOrchestrator::print_activation_banner() {
    infrastructure::write_stdout(ACTIVATION_BANNER);
}

}  // namespace kora_installer::utils::redfish
