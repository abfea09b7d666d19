// The end of a run on a host's cards: bind-device ADDRESS binds the card's functions; exit-with-dumps
// STATUS ADDRESS... ends through the common exit path with the discovered cards of those addresses, in
// the order given.
#include "kora_installer/utils/device/device_state_manager.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/vt_utils.hpp"
#include "probe_command.hpp"

namespace kora_installer::e2e::probe {
namespace {

nlohmann::json bind_device(const std::vector<std::string>& args) {
    utils::device::VTDevice card(args.at(0), "vt3");
    utils::device::DeviceStateManager(card).bind_device();
    return nullptr;
}

nlohmann::json exit_with_dumps(const std::vector<std::string>& args) {
    const auto discovered = utils::get_vt_devices_in_parallel();
    utils::device::VTDeviceList chosen;
    for (std::size_t i = 1; i < args.size(); ++i) {
        for (const auto& card : discovered)
            if (card->vt_pci_address() == args[i]) chosen.push_back(card);
    }
    utils::cleanup_and_exit(std::stoi(args.at(0)), chosen);
}

[[maybe_unused]] const bool registered_bind =
    register_probe_command("bind-device", "bind a card's unbound functions", bind_device);
[[maybe_unused]] const bool registered_exit = register_probe_command(
    "exit-with-dumps", "end through the exit path with discovered cards", exit_with_dumps);

}  // namespace
}  // namespace kora_installer::e2e::probe
