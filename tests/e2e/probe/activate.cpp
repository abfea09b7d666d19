// activate [--timeout S] [--deadline S] [--poll S] ADDRESS=TBUS=PSID ...: activation only over VT3 card
// objects made from the arguments, with the flow's time limits shortened where given.
#include <stdexcept>

#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/installation/activation_flow.hpp"
#include "probe_command.hpp"

namespace kora_installer::e2e::probe {
namespace {

// Walks the words once, so options and cards may come in any order and a repeated option keeps its
// last value. An option name standing last, with no value after it, falls through to the card
// branch and is rejected there because it holds no '='.
nlohmann::json activate(const std::vector<std::string>& args) {
    utils::installation::ActivationLimits limits;
    utils::device::VTDeviceList cards;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--timeout" && i + 1 < args.size()) {
            limits.activation_timeout = std::stod(args[++i]);
        } else if (args[i] == "--deadline" && i + 1 < args.size()) {
            limits.max_activation_time = std::stod(args[++i]);
        } else if (args[i] == "--poll" && i + 1 < args.size()) {
            limits.poll_interval = std::stod(args[++i]);
        } else {
            // With no '=' at all, first is npos and first + 1 wraps to 0, so the second search
            // scans the text again and also finds nothing.
            const auto first = args[i].find('=');
            const auto second = args[i].find('=', first + 1);
            if (first == std::string::npos || second == std::string::npos)
                throw std::invalid_argument("expected ADDRESS=TBUS=PSID, got " + args[i]);
            auto card = std::make_shared<utils::device::VTDevice>(args[i].substr(0, first), "vt3");
            // For "03:00.0=tb0=P1" first is 7 and second is 11, so the channel is the 3 characters
            // from 8, "tb0", and the PSID starts at 12. A third '=' would stay in the PSID.
            card->set_tbus_device(args[i].substr(first + 1, second - first - 1));
            card->set_psid(args[i].substr(second + 1));
            cards.push_back(card);
        }
    }
    // Parsing is complete here, so a malformed argument throws before the activation flow starts
    // for any card.
    const auto [all_successful, successful] =
        utils::installation::activation_only_orchestration(cards, limits);
    nlohmann::json addresses = nlohmann::json::array();
    for (const auto& card : successful) addresses.push_back(card->vt_pci_address());
    return {{"all_successful", all_successful}, {"successful", addresses}};
}

[[maybe_unused]] const bool registered =
    register_probe_command("activate", "activation only over the given cards", activate);

}  // namespace
}  // namespace kora_installer::e2e::probe
