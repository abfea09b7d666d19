// The ISO install driver's construction, pre-flight and uploads; insertion, boot and eject are in
// iso_media.cpp.
#include "kora_installer/utils/redfish/iso_orchestrator.hpp"

#include <stdexcept>

#include "kora_installer/utils/core/quoted_text.hpp"
#include "kora_installer/utils/infrastructure/log_tree.hpp"
#include "kora_installer/utils/redfish/error_cause.hpp"
#include "kora_installer/utils/redfish/exceptions.hpp"
#include "kora_installer/utils/redfish/iso_preflights.hpp"
#include "kora_installer/utils/redfish/iso_requests.hpp"
#include "kora_installer/utils/redfish/version_gate.hpp"

namespace kora_installer::utils::redfish {
namespace {

infrastructure::Logger& log() {
    return infrastructure::get_logger(ISO_ORCHESTRATOR_LOGGER);
}

// An optional that holds an empty string counts as absent, so an unset option and a blank one are
// treated alike in the whole driver.
bool non_empty(const std::optional<std::string>& text) {
    return text && !text->empty();
}

}  // namespace

// The members are initialized in declaration order, so cfg_ is filled before http_server_ reads
// its fallback from it. The fallback has to name cfg_, because the parameter cfg has been moved
// from by then.
ISOOrchestrator::ISOOrchestrator(RedfishClient& client, const Inventory& inventory, ISOConfig cfg,
                                 ISOOrchestratorOptions options)
    : client_(client),
      inv_(inventory),
      cfg_(std::move(cfg)),
      task_waiter_(options.task_waiter ? std::move(options.task_waiter) : TaskWaitFn(&TaskWaiter::wait)),
      http_server_(non_empty(options.http_server) ? options.http_server : cfg_.http_server),
      progress_cb_(std::move(options.progress_cb)) {
    // Built from the stored configuration for the same reason. With a local image the pointer
    // stays null and nothing extra is masked.
    if (non_empty(cfg_.remote_url)) url_scope_ = std::make_unique<UrlCredentialScope>(*cfg_.remote_url);
}

bool ISOOrchestrator::is_remote() const {
    return non_empty(cfg_.remote_url);
}

bool ISOOrchestrator::has_config() const {
    return non_empty(cfg_.config_path);
}

void ISOOrchestrator::preflight() {
    require_inputs();
    // The state is only logged and not compared with anything, so no value of it stops the install
    // here.
    log().debug("UpdateService.Status.State={} (gate disabled)",
                escaped_peer_text(client_.probe_update_service_state()));
    require_min_bmc_version(inv_.bmc_firmware_version(), MIN_BMC_VERSION);
    eject_stale_media();
    // The remote path ends here because the remaining checks read local files, and
    // require_inputs() has made sure that image_path is unset or blank when a remote address is
    // given.
    if (is_remote()) {
        check_remote_url_head_no_auth(*cfg_.remote_url);
        return;
    }
    check_combined_file_size_under_5gb(*cfg_.image_path, cfg_.config_path);
    if (has_config()) check_cidata_volume_label(*cfg_.config_path);
}

// Complaints about the caller's input are std::invalid_argument, missing BMC targets are
// InventoryError. upload_images() dereferences the image path and the target ids without a test of
// its own, so it relies on this having passed.
void ISOOrchestrator::require_inputs() const {
    const bool remote = is_remote();
    const bool local = non_empty(cfg_.image_path);
    if (remote && local) throw std::invalid_argument("--iso resolved to both a URL and a local path");
    if (!remote && !local) throw std::invalid_argument("--iso is required for the ISO install flow");
    if (!remote && !non_empty(http_server_))
        throw std::invalid_argument("no HTTP server for the local ISO; auto-serve did not start");
    // Demanded for a remote image too, although upload_images() posts nothing in that case.
    if (!non_empty(inv_.os_image_target()))
        throw InventoryError(
            "BMC FirmwareInventory has no OS_Image target id \u2014 cannot drive SimpleUpdate");
    if (has_config() && !non_empty(inv_.os_config_target()))
        throw InventoryError("BMC FirmwareInventory has no OS_Config target id but --iso-cidata was passed");
    // Both are served under their file names, so the BMC would pull the configuration image as the OS
    // image.
    if (!remote && has_config() &&
        served_file_name(*cfg_.image_path) == served_file_name(*cfg_.config_path)) {
        // For example /a/os.iso and /b/os.iso both reduce to os.iso, so the two SimpleUpdate
        // requests would carry the same ImageURI.
        throw std::invalid_argument("--iso and --iso-cidata have the same file name " +
                                    core::repr_text(served_file_name(*cfg_.image_path)) +
                                    "; rename one of them");
    }
}

// The slots are handled one by one, image slot first. An empty or unreadable slot is skipped,
// while a slot that stays occupied ends the pre-flight with StaleMediaEjectFailed, so a failure on
// the image slot leaves the configuration slot untouched.
void ISOOrchestrator::eject_stale_media() {
    for (const std::string& slot : {inv_.vm_image_slot(), inv_.vm_config_slot()}) {
        if (!slot_inserted(slot)) continue;
        log().warning("stale media found in VirtualMedia/{} \u2014 ejecting", slot);
        try {
            eject(slot);
        } catch (const RedfishHTTPError& error) {
            throw_caused(StaleMediaEjectFailed(
                "VirtualMedia/" + slot + " is Inserted but EjectMedia failed (HTTP " +
                std::to_string(error.status()) + "); eject the leftover media manually and retry."));
        }
        // The slot is read again because an accepted eject, such as a 202, does not prove that the
        // medium is gone. If this second read fails with an HTTP error, slot_inserted() returns
        // false and the slot counts as cleared.
        if (slot_inserted(slot)) {
            throw StaleMediaEjectFailed(
                "VirtualMedia/" + slot +
                " is still Inserted after EjectMedia; eject the leftover media manually "
                "and retry.");
        }
        log().info("VirtualMedia/{} cleared", slot);
    }
}

// An HTTP error on the read counts as "not inserted", so a slot that cannot be read does not block
// the pre-flight.
bool ISOOrchestrator::slot_inserted(const std::string& slot) {
    try {
        return slot_reads_inserted(
            client_.get(virtual_media_path(inv_.bmc_manager_id(), slot)).json_object());
    } catch (const RedfishHTTPError& error) {
        log().debug("VirtualMedia/{} pre-flight GET failed: {} (skipping)", slot, error.what());
        return false;
    }
}

void ISOOrchestrator::eject(const std::string& slot) {
    log().debug("EjectMedia {}", slot);
    client_.post(eject_media_path(inv_.bmc_manager_id(), slot), Json::object(), {200, 202, 204});
}

void ISOOrchestrator::upload_images() {
    if (is_remote()) return;
    // The uploads cannot overlap, since simple_update_one() returns only after its task wait does.
    // An exception from this one leaves the configuration image unsent.
    simple_update_one(*cfg_.image_path, *inv_.os_image_target(), "image", true);
    if (has_config()) simple_update_one(*cfg_.config_path, *inv_.os_config_target(), "config", false);
    log_uploaded_image_version();
}

// Posts the file's address, takes the task handle from the answer and hands it to task_waiter_,
// whose exceptions pass through to the caller.
void ISOOrchestrator::simple_update_one(const std::string& file_path, const std::string& target_id,
                                        std::string_view kind, bool with_progress) {
    // The empty fallback is not reached after preflight(), which refuses a local image without a
    // server.
    const std::string image_uri = build_image_uri(http_server_.value_or(""), file_path);
    log().debug("SimpleUpdate {} -> {}", kind, escaped_peer_text(image_uri));
    const Response response = client_.post(simple_update_path(), simple_update_body(image_uri, target_id));
    const auto handle = RedfishClient::extract_task_handle(response);
    // Without a handle there is no task to follow and the outcome would stay unknown, so even an
    // accepted POST is reported as a failure, with the status that the BMC sent.
    if (!handle || handle->empty()) {
        throw RedfishHTTPError("POST", "UpdateService.SimpleUpdate", response.status_code,
                               "no Location header or @odata.id in response body");
    }
    task_waiter_(client_, *handle, static_cast<double>(cfg_.simple_update_timeout_s),
                 TaskWaitOptions{.poll_s = DEFAULT_TASK_POLL_S,
                                 .on_progress = with_progress ? progress_cb_ : TaskProgress{}});
}

// Serves the log alone. The images are already on the BMC at this point, so an HTTP error here is
// logged and the install goes on.
void ISOOrchestrator::log_uploaded_image_version() {
    try {
        const Json body = client_.get(firmware_inventory_member_path(*inv_.os_image_target())).json_object();
        const auto version = body.find("Version");
        // Shown both when "Version" is missing and when it is null.
        std::string shown = "None";
        if (version != body.end() && !version->is_null()) shown = escaped_peer_text(value_text(*version));
        log().debug("uploaded image version: {}", shown);
    } catch (const RedfishHTTPError& error) {
        log().debug("uploaded-image-version GET failed: {} (continuing)", error.what());
    }
}

}  // namespace kora_installer::utils::redfish
