// Boot-channel operations as the program runs them on a host: the channel map, and a discovered card's ATF
// and UEFI versions (card-versions ADDRESS [WINDOW_SECONDS]), its channel taken from the map by the card's
// boot-channel function, as card validation assigns it.
#include "kora_installer/utils/device/boot_channel.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/vt_utils.hpp"
#include "probe_command.hpp"

namespace kora_installer::e2e::probe {
namespace {

nlohmann::json text_or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

nlohmann::json tbus_map(const std::vector<std::string>& /*args*/) {
    nlohmann::json map = nlohmann::json::object();
    for (const auto& [address, name] : utils::get_tbus_devices()) map[address] = name;
    return map;
}

nlohmann::json card_versions(const std::vector<std::string>& args) {
    if (args.size() >= 2) utils::device::set_console_read_window_for_tests(std::stod(args[1]));
    const auto channels = utils::get_tbus_devices();
    for (const auto& card : utils::get_vt_devices_in_parallel()) {
        if (card->vt_pci_address() != args.at(0)) continue;
        if (card->tbus_pci_address())
            card->set_tbus_device(utils::device::find_tbus_device(channels, *card->tbus_pci_address()));
        const auto [atf, uefi] = utils::get_atf_uefi_versions(*card);
        return {{"channel", text_or_null(card->tbus_device())},
                {"atf", text_or_null(atf)},
                {"uefi", text_or_null(uefi)}};
    }
    return nullptr;
}

[[maybe_unused]] const bool registered_map =
    register_probe_command("tbus-map", "map of PCI address to boot channel", tbus_map);
[[maybe_unused]] const bool registered_versions = register_probe_command(
    "card-versions", "a card's ATF and UEFI versions, from registers or console", card_versions);

}  // namespace
}  // namespace kora_installer::e2e::probe
