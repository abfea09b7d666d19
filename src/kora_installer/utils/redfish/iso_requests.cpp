/*
 * Builds the paths and JSON bodies of the install's BMC requests and judges answers already
 * received, with no input or output and no state. The insert and eject paths extend the slot path,
 * and an upload combines the address from build_image_uri() with the relative target path in one
 * body. Identifiers are joined into paths as they are, without percent-encoding. A slot is read in
 * two ways: loosely before the install, where a truthy "Inserted" is enough, and strictly after
 * insertion.
 */
#include "kora_installer/utils/redfish/iso_requests.hpp"

#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/redfish/constants.hpp"
#include "kora_installer/utils/redfish/inventory_model.hpp"

namespace kora_installer::utils::redfish {
namespace {

// A body that is no object and a missing key both give null, so the callers handle one "nothing
// there" value.
Json member_or_null(const Json& body, std::string_view key) {
    if (!body.is_object()) return nullptr;
    const auto it = body.find(key);
    return it == body.end() ? Json(nullptr) : *it;
}

}  // namespace

std::string virtual_media_path(std::string_view manager_id, std::string_view slot) {
    return std::string(REDFISH_ROOT) + "/Managers/" + std::string(manager_id) + "/VirtualMedia/" +
           std::string(slot);
}

std::string eject_media_path(std::string_view manager_id, std::string_view slot) {
    return virtual_media_path(manager_id, slot) + "/Actions/VirtualMedia.EjectMedia";
}

std::string insert_media_path(std::string_view manager_id, std::string_view slot) {
    return virtual_media_path(manager_id, slot) + "/Actions/VirtualMedia.InsertMedia";
}

std::string simple_update_path() {
    return std::string(UPDATE_SERVICE_URI) + "/Actions/UpdateService.SimpleUpdate";
}

std::string firmware_inventory_member_path(std::string_view target_id) {
    return std::string(UPDATE_SERVICE_URI) + "/FirmwareInventory/" + std::string(target_id);
}

std::string system_settings_path(std::string_view system_id) {
    return std::string(REDFISH_ROOT) + "/Systems/" + std::string(system_id) + "/Settings";
}

std::string chassis_reset_path(std::string_view chassis_id) {
    return std::string(REDFISH_ROOT) + "/Chassis/" + std::string(chassis_id) +
           "/Actions/Oem/ZorvexChassis.Reset";
}

std::string build_image_uri(std::string_view http_server, std::string_view file_path) {
    std::string host = core::strip(http_server);
    while (!host.empty() && host.back() == '/') host.pop_back();
    // The lower-case copy only decides which scheme matches. The characters are erased from
    // `host`, which keeps its own case, and the lengths 8 and 7 fit because ASCII lowering does
    // not change the length.
    const std::string lower = core::to_lower_ascii(host);
    if (core::starts_with(lower, "https://")) {
        host.erase(0, 8);
    } else if (core::starts_with(lower, "http://")) {
        host.erase(0, 7);
    }
    return host + "/" + served_file_name(file_path);
}

// A path that ends in "/" gives an empty name.
std::string served_file_name(std::string_view file_path) {
    const std::size_t slash = file_path.rfind('/');
    return std::string(slash == std::string_view::npos ? file_path : file_path.substr(slash + 1));
}

std::string target_path_for_simple_update(std::string_view target_id) {
    return "redfish/v1/UpdateService/FirmwareInventory/" + std::string(target_id);
}

Json simple_update_body(std::string_view image_uri, std::string_view target_id) {
    Json body = Json::object();
    body["TransferProtocol"] = "HTTP";
    body["ImageURI"] = std::string(image_uri);
    // Targets remains a list although it has a single entry.
    body["Targets"] = Json::array({target_path_for_simple_update(target_id)});
    return body;
}

Json insert_media_body(std::string_view image_uri) {
    Json body = Json::object();
    body["Image"] = std::string(image_uri);
    body["TransferMethod"] = "Stream";
    return body;
}

Json boot_override_body() {
    Json boot = Json::object();
    boot["BootSourceOverrideEnabled"] = "Once";
    boot["BootSourceOverrideMode"] = "UEFI";
    boot["BootSourceOverrideTarget"] = "Usb";
    boot["UefiTargetBootSourceOverride"] = "None";
    boot["BootNext"] = "";
    boot["AutomaticRetryConfig"] = "Disabled";
    Json body = Json::object();
    body["Boot"] = std::move(boot);
    return body;
}

Json chassis_reset_body() {
    Json body = Json::object();
    body["ResetType"] = "ArmReset";
    return body;
}

// Searches the raw text, so the body need not be valid JSON. The whole body is searched even
// though only its start is quoted, and if both ids occur, the one listed first in INSERT_FAIL_IDS
// is reported.
std::optional<InsertMediaError> classify_insert_failure(std::string_view slot, std::string_view body) {
    for (const std::string_view id : INSERT_FAIL_IDS) {
        if (core::contains(body, id)) {
            return InsertMediaError(std::string(id), "InsertMedia " + std::string(slot) + ": " +
                                                         scrubbed_start(body, INSERT_FAIL_BODY_LIMIT));
        }
    }
    return std::nullopt;
}

std::optional<std::string> insert_not_confirmed_text(std::string_view slot, const Json& slot_body) {
    const Json inserted = member_or_null(slot_body, "Inserted");
    const Json via = member_or_null(slot_body, "ConnectedVia");
    // The type tests come first because get() throws on a value of another type. A number 1 or the
    // text "true" therefore does not confirm the insertion.
    if (inserted.is_boolean() && inserted.get<bool>() && via.is_string() && via.get<std::string>() == "URI")
        return std::nullopt;
    // With true and "Applet" the text ends in: Inserted=True ConnectedVia='Applet' (expected True
    // / 'URI').
    return "VirtualMedia/" + std::string(slot) + ": Inserted=" + repr(inserted) +
           " ConnectedVia=" + repr(via) + " (expected True / 'URI')";
}

// Looser than the test after insertion: a value such as 1 counts as inserted, and ConnectedVia is
// not looked at.
bool slot_reads_inserted(const Json& slot_body) {
    const Json inserted = member_or_null(slot_body, "Inserted");
    return !is_empty_json(inserted);
}

}  // namespace kora_installer::utils::redfish
