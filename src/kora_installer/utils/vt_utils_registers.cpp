// The register reads under the names that older callers of the card utilities use.
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/vt_utils.hpp"

namespace kora_installer::utils {

std::optional<std::string> get_version_from_register(
    const device::VTDevice& device, std::string_view required_component, bool query_pending,
    std::optional<device::InstallationPhase> installation_phase) {
    return device::RegisterOperations::get_misoc_version(device, required_component, query_pending,
                                                         installation_phase);
}

std::optional<std::string> get_nic_fw_version_from_register(
    const device::VTDevice& device, bool query_pending,
    std::optional<device::InstallationPhase> installation_phase) {
    return device::RegisterOperations::get_mcqi_version(device, query_pending, installation_phase);
}

device::MidvReadResult get_midv_information(const device::VTDevice& device) {
    return device::RegisterOperations::get_midv_information(device);
}

}  // namespace kora_installer::utils
