// pci-pdt-map: the tools' device path of every PCI function, as discovery builds it from "lspci -D -nn".
#include "kora_installer/utils/core/commands.hpp"
#include "kora_installer/utils/infrastructure/system_operations.hpp"
#include "probe_command.hpp"

namespace kora_installer::e2e::probe {
namespace {

nlohmann::json pci_pdt_map(const std::vector<std::string>& /*args*/) {
    const auto listing = utils::core::run_command("lspci -D -nn");
    nlohmann::json map = nlohmann::json::object();
    for (const auto& [address, path] : utils::infrastructure::get_pci_pdt_map(listing.output))
        map[address] = path;
    return map;
}

[[maybe_unused]] const bool registered =
    register_probe_command("pci-pdt-map", "map of PCI address to tools' device path", pci_pdt_map);

}  // namespace
}  // namespace kora_installer::e2e::probe
