#include "kora_installer/utils/output/export.hpp"

#include <filesystem>

#include "kora_installer/utils/core/atomic_file.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/infrastructure/logging_utils.hpp"

namespace kora_installer::utils::output {

std::string _convert_to_yaml(const YamlDocument& yaml_data) {
    return write_yaml(yaml_data, YamlWriteStyle{.bare_pci_addresses = true});
}

void _save_yaml_to_files(const std::string& yaml_content, const std::string& filename_prefix,
                         const std::optional<std::string>& export_dir) {
    const std::string filename = filename_prefix + "_" + infrastructure::local_timestamp() + ".yaml";
    const std::filesystem::path log_path = std::filesystem::path(infrastructure::get_log_dir()) / filename;
    if (const auto error = core::write_file_atomically(log_path.string(), yaml_content)) {
        infrastructure::print("ERROR: Failed to save " + filename_prefix +
                              " YAML to log directory: " + *error);
    }
    if (!export_dir || export_dir->empty()) return;
    const std::filesystem::path export_path = std::filesystem::path(*export_dir) / filename;
    if (const auto error = core::write_file_atomically(export_path.string(), yaml_content)) {
        infrastructure::print("ERROR: Failed to save " + filename_prefix + " YAML to export directory " +
                              *export_dir + ": " + *error);
    }
}

}  // namespace kora_installer::utils::output
