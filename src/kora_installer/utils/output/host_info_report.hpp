// The host package report of --show-kora-host-info: the console report and the "kora_host_info"
// document.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kora_installer/utils/infrastructure/host_packages.hpp"
#include "kora_installer/utils/output/yaml_writer.hpp"

namespace kora_installer::utils::output {

// Prints the host facts and the Kora package table; returns 0 when packages were listed, 1 when none
// is installed, 2 when the host has no supported package manager.
int display_kora_host_info(const std::optional<std::string>& package_manager,
                           const std::vector<infrastructure::HostPackage>& packages,
                           const std::vector<std::string>& sources,
                           const infrastructure::HostInfo& host_info);

// The document as it is saved: "Summary" then "Host".
YamlDocument build_kora_host_info_document(const std::optional<std::string>& package_manager,
                                           const std::vector<infrastructure::HostPackage>& packages,
                                           const std::vector<std::string>& sources,
                                           const infrastructure::HostInfo& host_info);

// Writes the document into the run's log directory and, when given, into `export_dir`; failures are
// printed, never thrown.
void export_kora_host_info_to_yaml(const std::optional<std::string>& package_manager,
                                   const std::vector<infrastructure::HostPackage>& packages,
                                   const std::vector<std::string>& sources,
                                   const infrastructure::HostInfo& host_info,
                                   const std::optional<std::string>& export_dir = std::nullopt);

}  // namespace kora_installer::utils::output
