// card-firmware ADDRESS TYPE PDT_PATH: what one card's registers and tools give for its firmware, read
// as card set-up and the post-install read-back read it: the slots of its firmware record, the component
// information, the PCI-rescan flag and the reset capabilities. PDT_PATH "-" means the card has none.
#include <stdexcept>

#include "kora_installer/utils/device/device_properties.hpp"
#include "kora_installer/utils/device/firmware_operations.hpp"
#include "kora_installer/utils/device/register_access.hpp"
#include "kora_installer/utils/firmware/reset_manager.hpp"
#include "probe_command.hpp"

namespace kora_installer::e2e::probe {
namespace {

using namespace utils::device;

nlohmann::json optional_json(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json();
}

nlohmann::json card_firmware(const std::vector<std::string>& args) {
    if (args.size() != 3) throw std::invalid_argument("card-firmware ADDRESS TYPE PDT_PATH");
    VTDevice card(args[0], args[1]);
    if (args[2] != "-") card.set_pdt_address(args[2]);

    DevicePropertiesManager(card).populate_ignis_dict();
    FirmwareOperations(card).set_pre_install_firmware_versions();
    card._update_post_installation_fw_versions();

    nlohmann::json slots = nlohmann::json::object();
    for (const auto component : enum_members<FirmwareComponent>()) {
        for (const auto state : enum_members<FirmwareState>())
            slots[std::string(value(component))][std::string(value(state))] =
                card.firmware.get_version(component, state);
    }
    const auto midv = RegisterOperations::get_midv_information(card);
    const auto rescan = RegisterOperations::get_mfrl_pci_rescan_required(card);
    auto& reset = card.reset_manager();
    const bool queried = reset.query_reset_capabilities(card);
    return {
        {"slots", slots},
        {"midv", midv.document ? nlohmann::json(midv.document->dump()) : nlohmann::json()},
        {"midv_error", optional_json(midv.error)},
        {"pci_rescan_required", rescan ? nlohmann::json(*rescan) : nlohmann::json()},
        {"reset_queried", queried},
        {"level_3", queried && reset.reset_capabilities->supports_ventaro_system_reboot()},
        {"level_4", queried && reset.reset_capabilities->supports_system_level_reset()},
        {"reset_reason", queried ? optional_json(reset.reset_capabilities->reset_reason) : nlohmann::json()},
    };
}

[[maybe_unused]] const bool registered = register_probe_command(
    "card-firmware", "one card's firmware slots, component information, rescan flag and resets",
    card_firmware);

}  // namespace
}  // namespace kora_installer::e2e::probe
