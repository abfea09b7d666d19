// nic-update [--burn-timeout S] [--wait-slice S] PACKAGE: the in-band NIC firmware update of the package
// over the VT4 cards in NIC mode that discovery finds, with the burn's time limits shortened where given.
#include <filesystem>

#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/firmware/nic_fw_updater.hpp"
#include "kora_installer/utils/firmware/pldm_errors.hpp"
#include "kora_installer/utils/firmware/target_fw_versions.hpp"
#include "kora_installer/utils/vt_utils.hpp"
#include "probe_command.hpp"

namespace kora_installer::e2e::probe {
namespace {

using utils::device::FirmwareComponent;
using utils::device::FirmwareState;

// Matches on the name prefix alone and looks only at direct entries of /tmp, so anything an
// earlier run left there under that prefix is counted as well.
int leftover_temp_dirs() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp"))
        if (entry.path().filename().string().starts_with("nic_fw_update_")) ++count;
    return count;
}

// Arguments are read left to right. A limit option takes the argument after it, and of several
// plain arguments the last one becomes the package. A limit that is not a number makes std::stod
// throw, which ends the command because the parsing stands outside the try block.
nlohmann::json nic_update(const std::vector<std::string>& args) {
    utils::firmware::NicBurnLimits limits;
    std::string package;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--burn-timeout" && i + 1 < args.size()) {
            limits.burn_timeout = std::stod(args[++i]);
        } else if (args[i] == "--wait-slice" && i + 1 < args.size()) {
            limits.wait_slice = std::stod(args[++i]);
        } else {
            package = args[i];
        }
    }
    utils::device::VTDeviceList cards;
    for (const auto& card : utils::get_vt_devices_in_parallel()) {
        if (card->device_type() == utils::device::DeviceType::VT4 && card->mode() == "NIC")
            cards.push_back(card);
    }
    nlohmann::json result;
    // Only a PldmError becomes part of the result; other exceptions leave the function. After such
    // an error the result has "error" instead of "all_ok" and "successful", while the fields below
    // are filled in either way.
    try {
        const auto [all_ok, successful] =
            utils::firmware::nic_fw_update_orchestration(cards, package, limits);
        result["all_ok"] = all_ok;
        result["successful"] = nlohmann::json::array();
        for (const auto& card : successful) result["successful"].push_back(card->vt_pci_address());
    } catch (const utils::firmware::PldmError& error) {
        result["error"] = error.what();
    }
    result["cards"] = nlohmann::json::object();
    for (const auto& card : cards) {
        // The braces make a two-element JSON array, with the running version first and the pending
        // one second, so a reader has to rely on the position.
        result["cards"][card->vt_pci_address()] = {
            card->firmware.get_version(FirmwareComponent::NIC, FirmwareState::POST_RUNNING),
            card->firmware.get_version(FirmwareComponent::NIC, FirmwareState::POST_PENDING)};
    }
    const auto target = utils::firmware::TARGET_FW_VERSIONS.get("VT4_NIC_FW");
    result["target"] = target ? nlohmann::json(*target) : nlohmann::json(nullptr);
    // Counted last, once the update has returned or thrown, so that directories the update removes
    // on its way out are not included.
    result["temp_dirs_left"] = leftover_temp_dirs();
    return result;
}

[[maybe_unused]] const bool registered = register_probe_command(
    "nic-update", "the in-band NIC firmware update over the VT4 NIC-mode cards", nic_update);

}  // namespace
}  // namespace kora_installer::e2e::probe
