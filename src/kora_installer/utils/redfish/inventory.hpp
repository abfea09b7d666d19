// The read-only walk of one BMC's Redfish tree: the ids every out-of-band flow needs before it acts on
// the card (manager, system, chassis, the operating-system targets, the multipart push address), the BMC
// firmware version for the version gate, and the card's identity, mode and firmware versions. BMC
// releases name these resources differently, so no flow names an id of its own: they all come from here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kora_installer/utils/redfish/client.hpp"
#include "kora_installer/utils/redfish/inventory_model.hpp"

namespace kora_installer::utils::redfish {

inline constexpr std::string_view INVENTORY_LOGGER = "kora_installer.utils.redfish.inventory";

// Snapshot of the Redfish IDs needed by ISO and PLDM flows. Its fields cannot be changed once it is
// built; a new walk gives a new record.
class Inventory {
  public:
    struct Fields {
        std::string bmc_manager_id;
        std::string system_id;
        std::string chassis_id;
        std::optional<std::string> os_image_target;
        std::optional<std::string> os_config_target;
        std::string vm_image_slot;
        std::string vm_config_slot;
        std::string multipart_push_uri;
        std::string bmc_firmware_version;
        std::optional<std::string> device_mode;
        std::optional<std::string> psid;
        std::optional<std::string> part_number;
        std::optional<std::string> serial_number;
        FwVersions fw_versions;
    };
    explicit Inventory(Fields fields) : f_(std::move(fields)) {}

    const std::string& bmc_manager_id() const { return f_.bmc_manager_id; }
    const std::string& system_id() const { return f_.system_id; }
    const std::string& chassis_id() const { return f_.chassis_id; }
    const std::optional<std::string>& os_image_target() const { return f_.os_image_target; }
    const std::optional<std::string>& os_config_target() const { return f_.os_config_target; }
    const std::string& vm_image_slot() const { return f_.vm_image_slot; }
    const std::string& vm_config_slot() const { return f_.vm_config_slot; }
    const std::string& multipart_push_uri() const { return f_.multipart_push_uri; }
    const std::string& bmc_firmware_version() const { return f_.bmc_firmware_version; }
    const std::optional<std::string>& device_mode() const { return f_.device_mode; }
    const std::optional<std::string>& psid() const { return f_.psid; }
    const std::optional<std::string>& part_number() const { return f_.part_number; }
    const std::optional<std::string>& serial_number() const { return f_.serial_number; }
    const FwVersions& fw_versions() const { return f_.fw_versions; }

  private:
    Fields f_;
};

// Walks the tree with GET requests only. Throws InventoryError when the manager reports no firmware
// version; the client's errors pass unchanged, and a body that is not a JSON object, or a collection of
// the wrong shape, throws RedfishResponseError. No partial record is ever returned.
Inventory discover(RedfishClient& client);

// The "@odata.id" addresses of a collection's members, in order; entries without a text "@odata.id"
// are skipped, and missing or empty "Members" means none.
std::vector<std::string> members(RedfishClient& client, std::string_view path);

// The id of the one resource of a collection: the first member's, or `default_id` when there is none.
// `kind` names the collection in the debug lines.
std::string pick_singleton(const std::vector<std::string>& member_addresses, std::string_view default_id,
                           std::string_view kind);

// Identity of the card: "AssetTag" (the PSID), "PartNumber", "SerialNumber". Best effort.
struct CardIdentity {
    std::optional<std::string> psid;
    std::optional<std::string> part_number;
    std::optional<std::string> serial_number;
};
CardIdentity read_identity(RedfishClient& client, std::string_view system_id);

// "DPU", "NIC" or absent, from the system resource or else its maker's OEM sub-resource. Best effort.
std::optional<std::string> read_device_mode(RedfishClient& client, std::string_view system_id);

// The running and pending versions of the members listed; a member whose slot is already filled is not
// read. A failed member read leaves its slot absent.
FwVersions read_fw_inventory(RedfishClient& client, const std::vector<std::string>& fw_member_odata);

// The FirmwareInventory collection read afresh, then its members as read_fw_inventory does. Throws what
// the collection read throws.
FwVersions read_fw_versions(RedfishClient& client);

}  // namespace kora_installer::utils::redfish
