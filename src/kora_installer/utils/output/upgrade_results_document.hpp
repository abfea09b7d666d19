// The "upgrade_results" document an install leaves behind: the categorised summary of the run, the
// serial numbers of its cards, then per verified card its identity, outcome, each component's version
// before the upgrade, its target and its version after the upgrade, and the reset the run advised for it;
// per card whose install failed, its identity, "Status: Failed" and, for a card a check rejected before
// its install, the "Reason".
#pragma once

#include <optional>
#include <string>

#include "kora_installer/utils/core/ordered_map.hpp"
#include "kora_installer/utils/device/comparison_analysis.hpp"
#include "kora_installer/utils/device/vt_device_fwd.hpp"
#include "kora_installer/utils/firmware/reset_manager.hpp"
#include "kora_installer/utils/output/yaml_writer.hpp"

namespace kora_installer::utils::output {

// One component of a card's block; `post_pending` only for a real pending version.
struct ComponentUpgradeEntry {
    std::string pre;
    std::string target;
    std::string post_running;
    std::optional<std::string> post_pending;
    bool has_pending = false;
};

// The per-card record a card block is built from, components keyed by display name.
struct UpgradeAnalysis {
    device::VTDevicePtr vt_device;
    core::OrderedMap<std::string, ComponentUpgradeEntry> components;
    bool upgrade_successful = false;
};

// "Pre Upgrade" and "Target (Offline)" when set; "Post Upgrade (Running)" and "Post Upgrade (Pending)"
// for a real pending version, else "Post Upgrade"; no post key without a running version.
YamlDocument _build_component_details(const ComponentUpgradeEntry& comp_data);

// The metadata block, "Status", "3PS_Issue", "Component", "Pending", one block per component, then
// "ResetRequired" (and the method, command and reason when the stored strategy covers the card).
YamlDocument _build_device_data(const UpgradeAnalysis& analysis,
                                const std::optional<firmware::PoolResetStrategy>& reset_strategy,
                                const firmware::DeviceReasons& device_reasons);

// The whole document. Its reset keys come from the reset analysis stored at the moment of the call, so
// the activation advice runs first. Without comparison results the document has no "Summary".
YamlDocument build_upgrade_results_document(const device::DeviceComparisonResults& comparison_results,
                                            const device::VTDeviceList& failed_devices);

// Saved as "upgrade_results_<stamp>.yaml" in the run's log directory and, when given, in `export_dir`.
// A failed save is printed; an error in building the document is thrown before anything is written.
void export_results_to_yaml(const device::DeviceComparisonResults& comparison_results,
                            const device::VTDeviceList& failed_devices = {},
                            const std::optional<std::string>& export_dir = std::nullopt);

}  // namespace kora_installer::utils::output
