// What the ISO install sends to the BMC and how it reads the answers, apart from the network: resource
// paths, the request bodies (their member order is part of what the BMC receives), the image address
// handed to SimpleUpdate, and the judgement of an insert refusal and of a slot after insertion.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "kora_installer/utils/redfish/exceptions.hpp"
#include "kora_installer/utils/redfish/json_text.hpp"

namespace kora_installer::utils::redfish {

// Where the BMC keeps what SimpleUpdate pulled; inserted from there on the local path.
inline constexpr std::string_view BMC_LOCAL_IMAGE_URI = "file:///media/vt_arm_os/image/image.iso";
inline constexpr std::string_view BMC_LOCAL_CONFIG_URI = "file:///media/vt_arm_os/config/config.iso";
// Message ids with which the BMC refuses an InsertMedia at once: an invalid URI or missing file, and a
// file above 5 GB.
inline constexpr std::array<std::string_view, 2> INSERT_FAIL_IDS = {
    "Base.1.18.1.InternalError", "ResourceEvent.1.0.ResourceErrorsDetected"};
inline constexpr std::size_t INSERT_FAIL_BODY_LIMIT = 300;

std::string virtual_media_path(std::string_view manager_id, std::string_view slot);
std::string eject_media_path(std::string_view manager_id, std::string_view slot);
std::string insert_media_path(std::string_view manager_id, std::string_view slot);
std::string simple_update_path();
std::string firmware_inventory_member_path(std::string_view target_id);
std::string system_settings_path(std::string_view system_id);
std::string chassis_reset_path(std::string_view chassis_id);

// The text after the path's last "/" (the whole text without one): the name a file is served under.
std::string served_file_name(std::string_view file_path);
// The file's address on the HTTP server, without a scheme: the server trimmed of blanks, trailing "/"
// and one leading "http://" or "https://" (any case), "/", the file's last path component.
std::string build_image_uri(std::string_view http_server, std::string_view file_path);
// "redfish/v1/UpdateService/FirmwareInventory/<id>": relative, as the BMC expects in Targets.
std::string target_path_for_simple_update(std::string_view target_id);

// {"TransferProtocol": "HTTP", "ImageURI": ..., "Targets": [...]}, in that order.
Json simple_update_body(std::string_view image_uri, std::string_view target_id);
// {"Image": ..., "TransferMethod": "Stream"}, in that order.
Json insert_media_body(std::string_view image_uri);
// {"Boot": {"BootSourceOverrideEnabled": "Once", ..., "AutomaticRetryConfig": "Disabled"}}.
Json boot_override_body();
// {"ResetType": "ArmReset"}.
Json chassis_reset_body();

// The InsertMediaError of a refusal whose body names one of INSERT_FAIL_IDS ("InsertMedia <slot>: " and
// the body's first 300 characters); absent for any other refusal.
std::optional<InsertMediaError> classify_insert_failure(std::string_view slot, std::string_view body);

// The slot after insertion: absent when "Inserted" is the JSON true and "ConnectedVia" exactly "URI";
// else the InsertMediaNotConfirmed text.
std::optional<std::string> insert_not_confirmed_text(std::string_view slot, const Json& slot_body);

// The pre-flight reading of a slot: the truth value of "Inserted" (absent, null, false, 0, "" are empty).
bool slot_reads_inserted(const Json& slot_body);

}  // namespace kora_installer::utils::redfish
