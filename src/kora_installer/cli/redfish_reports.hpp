// The console reports of the out-of-band modes: before any write (package targets, unreached targets,
// the targets about to be worked on), the running firmware, and the results with their summary block.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kora_installer::cli {

using RedfishRecord = nlohmann::ordered_json;
using RedfishRecords = std::vector<RedfishRecord>;

void print_redfish_pldm_targets(const std::string& bundle_path, const RedfishRecord& targets, bool complete);
void print_redfish_failed_targets(const RedfishRecords& results);
void print_redfish_pre_table(const RedfishRecords& results, const std::string& operation);
void print_redfish_running_fw(const RedfishRecords& results);
void print_redfish_results(const RedfishRecords& results, const std::string& operation = "ISO install",
                           const std::optional<RedfishRecords>& summary_results = std::nullopt);
void print_redfish_pldm_results(const RedfishRecords& results,
                                const std::optional<RedfishRecords>& summary_results = std::nullopt);
void _print_redfish_summary(const RedfishRecords& results, const std::string& operation);

}  // namespace kora_installer::cli
