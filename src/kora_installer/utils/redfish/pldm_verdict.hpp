// Whether a PLDM package really staged, decided from the update task's messages and the firmware
// inventory alone. A task can reach Completed while a component failed, or while the BMC staged nothing
// because every image was identical to the running firmware; the card must be power-cycled only when a
// new version is pending. These functions read JSON and version maps only; PLDMOrchestrator does the
// reads.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kora_installer/utils/core/ordered_map.hpp"
#include "kora_installer/utils/redfish/inventory_model.hpp"
#include "kora_installer/utils/redfish/json_text.hpp"

namespace kora_installer::utils::redfish {

// Component key ("soc", "nic", "bmc", "cec") to the version a package carries for it, in package order.
using PldmTargets = core::OrderedMap<std::string, std::string>;

inline const std::map<std::string, std::string> COMPONENT_LABELS{
    {"soc", "SoC"}, {"nic", "NIC"}, {"bmc", "BMC"}, {"cec", "ERoT/CEC"}};
inline constexpr std::string_view FW_COMPONENT_ID_PATTERN = "Ventaro_FW_[A-Za-z0-9_]+";
inline constexpr std::string_view IMAGE_VERSION_PATTERN = "image '([^']+)'";
inline constexpr std::string_view SKIP_IDENTICAL_PHRASE = "skipped (image identical)";

// Both present and non-empty, and equal once the white space around each is gone. No containment or
// prefix rule: a false match would skip or confirm an update that was needed.
bool versions_match(const std::optional<std::string>& a, const std::optional<std::string>& b);

// "SoC", "NIC", "BMC" or "ERoT/CEC" for an id holding FW_CPU, FW_NIC, FW_BMC or FW_ERoT (tested in that
// order); else the id itself, or "component" when it is empty.
std::string component_label(std::string_view raw);

// The task's "Messages" as a list (missing, null or empty: none).
Json task_messages(const Json& task);

// One line per component named by the messages ("SoC: staged 1.2.3", "BMC: skipped (image identical)",
// "NIC: FAILED"), in order of first appearance; a later message for a component replaces its line.
// Messages it does not recognise give no line. For the log only.
std::vector<std::string> staging_summary_lines(const Json& messages);

// The text of the failed messages (those with a known failure id), joined by "; "; absent when none
// failed.
std::optional<std::string> failed_message_details(const Json& messages);

// Per targeted component: staged when its pending version is the target, current when its running one
// is, else not staged. Keys in target order.
struct ComponentStaging {
    std::vector<std::string> staged;
    std::vector<std::string> not_staged;
};
ComponentStaging judge_components(const PldmTargets& targets, const FwVersions& versions);

// The labels of components that did not stage, joined by ", " (a key without a label as it is).
std::string component_labels(const std::vector<std::string>& keys);

}  // namespace kora_installer::utils::redfish
