// Boot-channel operations as the program runs them on a host: the channel map, and a card's software reset
// with its console capture (capture-console ADDRESS CHANNEL_ADDRESS [WINDOW_SECONDS]: the channel is the one
// the map gives for the card's boot-channel function).
#include "kora_installer/utils/device/boot_channel.hpp"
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

nlohmann::json capture_console(const std::vector<std::string>& args) {
    if (args.size() >= 3) utils::device::set_console_read_window_for_tests(std::stod(args[2]));
    const auto channel = utils::device::find_tbus_device(utils::get_tbus_devices(), args.at(1));
    const auto versions = utils::device::capture_console_versions(args.at(0), channel);
    return {{"channel", text_or_null(channel)},
            {"atf", text_or_null(versions.atf)},
            {"uefi", text_or_null(versions.uefi)}};
}

[[maybe_unused]] const bool registered_map =
    register_probe_command("tbus-map", "map of PCI address to boot channel", tbus_map);
[[maybe_unused]] const bool registered_capture = register_probe_command(
    "capture-console", "reset a card and read its versions from its console", capture_console);

}  // namespace
}  // namespace kora_installer::e2e::probe
