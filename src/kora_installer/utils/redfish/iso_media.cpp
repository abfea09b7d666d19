// The ISO install driver's work on the card: insertion and confirmation of the media, the one-time boot
// override, the Arm reset and the ejects.
#include "kora_installer/utils/infrastructure/log_tree.hpp"
#include "kora_installer/utils/redfish/error_cause.hpp"
#include "kora_installer/utils/redfish/exceptions.hpp"
#include "kora_installer/utils/redfish/iso_orchestrator.hpp"
#include "kora_installer/utils/redfish/iso_requests.hpp"
#include "kora_installer/utils/redfish/url_credentials.hpp"

namespace kora_installer::utils::redfish {
namespace {

infrastructure::Logger& log() {
    return infrastructure::get_logger(ISO_ORCHESTRATOR_LOGGER);
}

const StatusList kActionOk{200, 202, 204};

}  // namespace

void ISOOrchestrator::upload_and_insert() {
    upload_images();
    insert_media();
}

void ISOOrchestrator::insert_media() {
    if (is_remote()) {
        insert(inv_.vm_image_slot(), *cfg_.remote_url);
        verify_inserted(inv_.vm_image_slot());
        return;
    }
    insert(inv_.vm_image_slot(), std::string(BMC_LOCAL_IMAGE_URI));
    if (has_config()) insert(inv_.vm_config_slot(), std::string(BMC_LOCAL_CONFIG_URI));
    verify_inserted(inv_.vm_image_slot());
    if (has_config()) verify_inserted(inv_.vm_config_slot());
}

void ISOOrchestrator::insert(const std::string& slot, const std::string& image_uri) {
    log().debug("InsertMedia {} <- {}", slot, escaped_peer_text(masked_url(image_uri)));
    try {
        client_.post(insert_media_path(inv_.bmc_manager_id(), slot), insert_media_body(image_uri), kActionOk);
    } catch (const RedfishHTTPError& error) {
        // The refusal is classified as the BMC sent it: an address it echoes, credentials and all, is masked
        // where the error's texts are written, by the redactor this install registered for the address.
        auto refusal = classify_insert_failure(slot, error.body());
        if (refusal) throw_caused(std::move(*refusal));
        throw;
    }
}

void ISOOrchestrator::verify_inserted(const std::string& slot) {
    const Json body = client_.get(virtual_media_path(inv_.bmc_manager_id(), slot)).json_object();
    if (const auto failure = insert_not_confirmed_text(slot, body)) throw InsertMediaNotConfirmed(*failure);
    log().debug("VirtualMedia/{} confirmed Inserted via URI", slot);
}

void ISOOrchestrator::boot_and_reset() {
    if (!cfg_.no_boot_override) patch_boot_override();
    if (!cfg_.no_reset) chassis_arm_reset();
}

void ISOOrchestrator::patch_boot_override() {
    log().debug("PATCH Boot Source Override -> Once/UEFI/Usb");
    client_.patch(system_settings_path(inv_.system_id()), boot_override_body());
}

void ISOOrchestrator::chassis_arm_reset() {
    log().debug("POST ZorvexChassis.Reset ArmReset");
    client_.post(chassis_reset_path(inv_.chassis_id()), chassis_reset_body(), kActionOk);
}

void ISOOrchestrator::eject_image() {
    eject(inv_.vm_image_slot());
}

void ISOOrchestrator::eject_config() {
    if (has_config()) eject(inv_.vm_config_slot());
}

}  // namespace kora_installer::utils::redfish
