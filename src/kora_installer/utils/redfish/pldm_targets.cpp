// What a PLDM package is about, and whether a BMC already runs all of it.
#include <fstream>
#include <iterator>

#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/firmware/pldm_parser.hpp"
#include "kora_installer/utils/infrastructure/log_tree.hpp"
#include "kora_installer/utils/redfish/constants.hpp"
#include "kora_installer/utils/redfish/redfish_orchestration.hpp"

namespace kora_installer::utils::redfish {

// An unreadable or malformed package does not stop the run: it yields no targets and false, which
// rules out the early skip and leaves the verdict to the pending bundle.
PldmTargetsInfo _read_pldm_targets(const std::string& bundle_path) {
    std::vector<firmware::ComponentInfo> components;
    try {
        std::ifstream in(bundle_path, std::ios::binary);
        if (!in) throw std::runtime_error("No such file or directory: " + bundle_path);
        const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        components = firmware::_parse_package(data).components;
    } catch (const std::exception& error) {
        infrastructure::get_logger(ORCHESTRATION_LOGGER)
            .debug("could not parse PLDM targets from {}: {}", bundle_path, error.what());
        return {PldmTargets{}, false};
    }
    PldmTargets targets;
    // A package without components starts as incomplete, so an empty list cannot pass for
    // "everything is current".
    bool complete = !components.empty();
    for (const auto& component : components) {
        const auto key = PLDM_COMPONENT_ID_TO_KEY.find(component.identifier);
        // An unmapped identifier or empty version clears the flag, but the loop goes on so the
        // other targets are still recorded.
        if (key == PLDM_COMPONENT_ID_TO_KEY.end() || component.version.empty()) {
            complete = false;
            continue;
        }
        // Two components may share a key. "1.0" and "1.0 " agree; "1.0" and "1.1" make the targets
        // incomplete. The lookup must precede the set below.
        if (const std::string* earlier = targets.get(key->second);
            earlier && core::strip(*earlier) != core::strip(component.version))
            complete = false;
        targets.set(key->second, component.version);
    }
    return {targets, complete};
}

// Looks at running versions only, so a version that is merely pending does not count. A component
// the BMC does not list fails the match.
bool _pldm_already_current(const PldmTargets& targets, const FwVersions& fw_versions, bool complete) {
    if (!complete || targets.empty()) return false;
    for (const auto& [key, target] : targets) {
        const FwSlots* slots = fw_versions.get(key);
        if (!versions_match(slots ? slots->running : std::nullopt, target)) return false;
    }
    return true;
}

}  // namespace kora_installer::utils::redfish
