// display-level [TBUS [LEVEL]]: writes the display level through a VT3 card object whose boot channel is
// TBUS (none when left out), with the default level when LEVEL is left out.
#include "kora_installer/utils/device/vt_device.hpp"
#include "probe_command.hpp"

namespace kora_installer::e2e::probe {
namespace {

nlohmann::json display_level(const std::vector<std::string>& args) {
    utils::device::VTDevice card("0000:03:00.0", "vt3");
    if (!args.empty()) card.set_tbus_device(args[0]);
    if (args.size() > 1) {
        card.set_display_level(args[1]);
    } else {
        card.set_display_level();
    }
    return nlohmann::json::object();
}

[[maybe_unused]] const bool registered =
    register_probe_command("display-level", "writes a card's boot-channel display level", display_level);

}  // namespace
}  // namespace kora_installer::e2e::probe
