// Feeds arbitrary bytes to the PLDM package reader: it must either return a package or throw one of
// its own errors, never read outside the data, and only ever produce UTF-8 versions and file names
// that stay inside their directory.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kora_installer/utils/core/utf8.hpp"
#include "kora_installer/utils/firmware/pldm_parser.hpp"

namespace firmware = kora_installer::utils::firmware;
namespace core = kora_installer::utils::core;

namespace {

void check_component(const firmware::ComponentInfo& component) {
    if (!core::is_valid_utf8(component.version)) __builtin_trap();
    if (component.classification_name().empty() || component.size_mb() < 0) __builtin_trap();
    try {
        const std::string name = firmware::nic_fw_file_name(component.version);
        if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) __builtin_trap();
    } catch (const firmware::PldmValueError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const firmware::PldmPackage package = firmware::_parse_package(bytes);
        if (!core::is_valid_utf8(package.package_version)) __builtin_trap();
        for (const auto& component : package.components) check_component(component);
        if (const auto nic = firmware::_find_nic_fw_component(package.components)) check_component(*nic);
    } catch (const firmware::PldmError&) {
    }
    return 0;
}
