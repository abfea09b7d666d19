// discover: every card as discovery finds and fills it, in the order discovery returns them.
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/firmware/reset_manager.hpp"
#include "kora_installer/utils/vt_utils.hpp"
#include "probe_command.hpp"

namespace kora_installer::e2e::probe {
namespace {

using utils::device::FirmwareComponent;
using utils::device::FirmwareState;

nlohmann::json optional_json(const std::optional<std::string>& value) {
    // An explicit null keeps the key present, so a reader can tell a value that discovery did not
    // find from an empty string.
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// Reads what discovery left in the card object and adds no look-up of its own. The reset
// capabilities appear only as present or absent, not with their content.
nlohmann::json card_json(const utils::device::VTDevice& card) {
    nlohmann::json firmware = nlohmann::json::object();
    // The component list depends on the card's type, and at() throws for a type without an entry,
    // which ends the sub-command instead of printing a card with no firmware.
    for (FirmwareComponent component : utils::device::SUPPORTED_COMPONENTS.at(card.device_type())) {
        // Two plain values in braces become a JSON array, not an object, so each component reads
        // as [running, pending], in that order.
        firmware[std::string(utils::device::value(component))] = {
            card.firmware.get_version(component, FirmwareState::PRE_RUNNING),
            card.firmware.get_version(component, FirmwareState::PRE_PENDING)};
    }
    // The JSON object sorts its keys, so the output does not depend on the order in which
    // ignis_dict yields them.
    nlohmann::json ignis = nlohmann::json::object();
    for (const auto& [key, value] : card.ignis_dict) ignis[key] = value;
    return {
        {"address", card.vt_pci_address()},
        {"type", card.vt_type()},
        {"text", utils::device::to_string(card)},
        {"psid", optional_json(card.psid())},
        {"part_number", optional_json(card.part_number())},
        {"serial_number", optional_json(card.serial_number())},
        {"mode", optional_json(card.mode())},
        {"privileged", optional_json(card.nic_fw_privileged_state())},
        {"tbus_pci_address", optional_json(card.tbus_pci_address())},
        {"tbus_device", optional_json(card.tbus_device())},
        {"pdt_address", optional_json(card.pdt_address())},
        {"running_dual_fw", card.running_dual_fw()},
        {"reset_capabilities", card.reset_manager().reset_capabilities.has_value()},
        {"firmware", firmware},
        {"ignis", ignis},
    };
}

nlohmann::json discover(const std::vector<std::string>& /*args*/) {
    // Starting from an explicit array makes a host without cards print [] and not null.
    nlohmann::json cards = nlohmann::json::array();
    for (const auto& card : utils::get_vt_devices_in_parallel()) cards.push_back(card_json(*card));
    return cards;
}

[[maybe_unused]] const bool registered =
    register_probe_command("discover", "every card as discovery fills it", discover);

}  // namespace
}  // namespace kora_installer::e2e::probe
