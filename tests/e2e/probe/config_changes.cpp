// config-changes: the configuration-change check over every discovered card, with its console verdicts
// and report; the result is each reported card's address and changed parameter names.
#include "kora_installer/utils/device/config_analyzer.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/vt_utils.hpp"
#include "probe_command.hpp"

namespace kora_installer::e2e::probe {
namespace {

using namespace utils::device;

nlohmann::json config_changes(const std::vector<std::string>& /*args*/) {
    const std::vector<DeviceConfigAnalysis> found =
        check_all_devices_config_changes(utils::get_vt_devices_in_parallel());
    display_config_changes(found);
    nlohmann::json cards = nlohmann::json::array();
    for (const auto& analysis : found)
        cards.push_back(
            {{"address", analysis.device->vt_pci_address()}, {"changed", analysis.changed_parameters}});
    return cards;
}

[[maybe_unused]] const bool registered =
    register_probe_command("config-changes", "the configuration-change check and report", config_changes);

}  // namespace
}  // namespace kora_installer::e2e::probe
