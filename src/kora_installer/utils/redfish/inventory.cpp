/*
 * Walks one BMC's resource tree and gathers the result into a single record. discover() drives it:
 * members() lists a collection, pick_singleton() reduces it to one id, and that id forms the
 * address of the next read. Reads the record cannot do without let their exceptions through, while
 * those for identity, mode and single firmware versions log the failure and leave the value
 * absent. Nothing is kept between calls.
 */
#include "kora_installer/utils/redfish/inventory.hpp"

#include <exception>

#include "kora_installer/utils/core/quoted_text.hpp"
#include "kora_installer/utils/infrastructure/log_tree.hpp"
#include "kora_installer/utils/redfish/constants.hpp"
#include "kora_installer/utils/redfish/exceptions.hpp"
#include "kora_installer/utils/redfish/reply_shape.hpp"

namespace kora_installer::utils::redfish {
namespace {

infrastructure::Logger& log() {
    return infrastructure::get_logger(INVENTORY_LOGGER);
}

std::string systems_path(std::string_view system_id) {
    return std::string(REDFISH_ROOT) + "/Systems/" + std::string(system_id);
}

std::string fw_inventory_path() {
    return std::string(UPDATE_SERVICE_URI) + "/FirmwareInventory";
}

// Applies the emptiness rule of present_member, so an empty text becomes absent and callers need
// to test only one case. A value that is not text comes back as its JSON text.
std::optional<std::string> present_text(const Json& object, std::string_view key) {
    const auto* value = present_member(object, key);
    if (!value) return std::nullopt;
    return value_text(*value);
}

}  // namespace

std::vector<std::string> members(RedfishClient& client, std::string_view path) {
    const auto response = client.get(path);
    // Kept in a named variable because `listed` points into it and is used until the loop ends.
    const auto body = response.json_object();
    std::vector<std::string> out;
    const auto* listed = list_of_maps_member(source_of(response), body, "Members");
    if (!listed) return out;
    for (const auto& entry : *listed) {
        const auto it = entry.find("@odata.id");
        if (it != entry.end() && it->is_string()) out.push_back(it->get<std::string>());
    }
    return out;
}

// The result is an id, not an address: a first member "/x/Systems/A1/" gives "A1". The default is
// returned without asking the BMC whether it exists, so a wrong one shows up only in a later read.
std::string pick_singleton(const std::vector<std::string>& member_addresses, std::string_view default_id,
                           std::string_view kind) {
    if (member_addresses.empty()) {
        log().debug("no {} members; using default {}", kind, core::quoted_text(default_id));
        return std::string(default_id);
    }
    if (member_addresses.size() > 1) {
        log().debug("multiple {} members found ({}); using first: {}", kind, member_addresses.size(),
                    escaped_peer_text(member_addresses.front()));
    }
    return id_from_odata(member_addresses.front());
}

CardIdentity read_identity(RedfishClient& client, std::string_view system_id) {
    try {
        const auto body = client.get(systems_path(system_id)).json_object();
        // A missing or empty field leaves just that field absent, whereas a failed read leaves all
        // three absent.
        return {present_text(body, "AssetTag"), present_text(body, "PartNumber"),
                present_text(body, "SerialNumber")};
    } catch (const std::exception& error) {
        log().debug("System identity read failed: {}", escaped_peer_text(error.what()));
        return {};
    }
}

// Tries two addresses in turn and hands the first non-empty raw value to device_mode_of. Failed
// reads, a missing mode and an unrecognized text all end as absent, so the caller cannot tell them
// apart except in the log.
std::optional<std::string> read_device_mode(RedfishClient& client, std::string_view system_id) {
    const auto system = systems_path(system_id);
    Json raw_mode;
    for (const auto& address : {system, system + "/Oem/Zorvex"}) {
        try {
            const auto response = client.get(address);
            raw_mode = extract_mode(response.json_object(), source_of(response));
        } catch (const std::exception& error) {
            log().debug("device-mode read from {} failed: {}", escaped_peer_text(address),
                        escaped_peer_text(error.what()));
            // A failed read counts as no mode and replaces whatever empty value the previous
            // address left.
            raw_mode = nullptr;
        }
        // Any non-empty value ends the search, even one that device_mode_of does not recognize;
        // the OEM address is then not asked.
        if (!is_empty_json(raw_mode)) break;
    }
    const auto reading = device_mode_of(raw_mode);
    if (!reading.recognized) log().debug("unrecognized device Mode value: {}", repr(raw_mode));
    return reading.mode;
}

FwVersions read_fw_inventory(RedfishClient& client, const std::vector<std::string>& fw_member_odata) {
    auto versions = empty_fw_versions();
    for (const auto& address : fw_member_odata) {
        const auto member_id = id_from_odata(address);
        const auto component = fw_component_of(member_id);
        if (!component) continue;
        // The lookup finds its key because empty_fw_versions() fills in the same four keys that
        // fw_component_of can return.
        auto& slots = versions.at(*component);
        // Both are references into `versions`, so assigning to `slot` fills the result directly.
        auto& slot = is_pending_member(member_id) ? slots.pending : slots.running;
        // The first member with a version wins. If the read of one "FW_BMC" member fails or gives
        // an empty version, the slot stays open and a later "FW_BMC" member is tried.
        if (slot) continue;
        try {
            // The member's own address, as the BMC listed it; the client refuses one off this BMC.
            slot = present_text(client.get(address).json_object(), "Version");
        } catch (const std::exception& error) {
            log().debug("FW inventory read {} failed: {}", escaped_peer_text(member_id),
                        escaped_peer_text(error.what()));
        }
    }
    return versions;
}

FwVersions read_fw_versions(RedfishClient& client) {
    return read_fw_inventory(client, members(client, fw_inventory_path()));
}

Inventory discover(RedfishClient& client) {
    const auto root = std::string(REDFISH_ROOT);
    // The manager comes first: without its firmware version the walk ends before the other
    // collections are read.
    const auto manager_id =
        pick_singleton(members(client, root + "/Managers"), DEFAULT_BMC_MANAGER_ID, "Managers");

    const auto manager = client.get(root + "/Managers/" + manager_id).json_object();
    const auto version = manager.find("FirmwareVersion");
    // Stricter than present_text: a version that is not text, such as a number, is refused rather
    // than converted.
    if (version == manager.end() || !version->is_string() || version->get_ref<const std::string&>().empty()) {
        throw InventoryError("Manager " + escaped_peer_text(manager_id) +
                             " has no FirmwareVersion field; cannot run version gate.");
    }
    const auto firmware_version = version->get<std::string>();

    const auto system_id = pick_singleton(members(client, root + "/Systems"), DEFAULT_SYSTEM_ID, "Systems");
    const auto chassis_id = pick_singleton(members(client, root + "/Chassis"), DEFAULT_CHASSIS_ID, "Chassis");

    // This read must succeed, but the push address in it may be missing; the default is put in
    // when the record is built.
    const auto update_service = client.get(UPDATE_SERVICE_URI).json_object();
    const auto push_uri = present_text(update_service, "MultipartHttpPushUri");

    // One listing serves both the search for the targets and the version reads below, so both see
    // the same members.
    const auto fw_members = members(client, fw_inventory_path());
    std::optional<std::string> image_target;
    std::optional<std::string> config_target;
    for (const auto& address : fw_members) {
        const auto member_id = id_from_odata(address);
        const auto target = match_os_target(member_id);
        if (!target) continue;
        // The first member of each kind is kept and later ones are ignored.
        if (target->kind == "Image" && !image_target)
            image_target = member_id;
        else if (target->kind == "Config" && !config_target)
            config_target = member_id;
    }
    // A missing image target is no error here: the record is still built, with that field absent.
    // A missing config target is not logged.
    if (!image_target) {
        log().warning(
            "no OS_Image target id found in FirmwareInventory; ISO flow will fail (firmware version {}, {} "
            "members scanned)",
            escaped_peer_text(firmware_version), fw_members.size());
    }

    // Firmware in service exposes no mode anywhere in its tree; the out-of-band default stands then.
    auto device_mode = read_device_mode(client, system_id);
    // This also covers failed reads and unrecognized texts, because read_device_mode returns
    // absent for them. The record from discover() therefore always holds a mode.
    if (!device_mode || device_mode->empty()) device_mode = "DPU";
    auto identity = read_identity(client, system_id);

    // The version reads happen while the fields are being filled; they catch their own failures,
    // so an unreadable member costs one slot and not the record.
    return Inventory({
        .bmc_manager_id = manager_id,
        .system_id = system_id,
        .chassis_id = chassis_id,
        .os_image_target = image_target,
        .os_config_target = config_target,
        .vm_image_slot = std::string(DEFAULT_VM_IMAGE_SLOT),
        .vm_config_slot = std::string(DEFAULT_VM_CONFIG_SLOT),
        .multipart_push_uri = push_uri.value_or(std::string(DEFAULT_MULTIPART_PUSH_URI)),
        .bmc_firmware_version = firmware_version,
        .device_mode = device_mode,
        .psid = std::move(identity.psid),
        .part_number = std::move(identity.part_number),
        .serial_number = std::move(identity.serial_number),
        .fw_versions = read_fw_inventory(client, fw_members),
    });
}

}  // namespace kora_installer::utils::redfish
