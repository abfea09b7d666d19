/*
 * Prints a readable report of a package: a summary, a table of its components and a block on the
 * NIC image. The package is mapped, parsed and searched before the first line is printed, so a
 * malformed one throws without leaving half a report. The NIC component found at the start is
 * handed to both the table, which marks its row, and the closing block, which warns when there is
 * none.
 */
#include <fmt/format.h>

#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/firmware/pldm_package_file.hpp"
#include "kora_installer/utils/firmware/pldm_parser.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"

namespace kora_installer::utils::firmware {
namespace {

namespace infra = infrastructure;

// Widths count code points, so that versions with non-ASCII characters line up as they are counted
// everywhere else in the reports.
std::string pad_right(std::string_view text, std::size_t width) {
    // A text wider than the column is kept whole and pushes the rest of the row to the right. The
    // comparison also keeps the unsigned subtraction from wrapping.
    const std::size_t length = core::code_point_count(text);
    return std::string(text) + std::string(length < width ? width - length : 0, ' ');
}

std::string pad_left(std::string_view text, std::size_t width) {
    const std::size_t length = core::code_point_count(text);
    return std::string(length < width ? width - length : 0, ' ') + std::string(text);
}

std::string with_thousands(std::uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the number of digits still to come is a multiple of three:
        // 1234567 gets one before the 2 and one before the 5, giving 1,234,567. The test on i
        // prevents a leading comma for 123456.
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
        grouped.push_back(digits[i]);
    }
    return grouped;
}

std::string columns(std::string_view idx, std::string_view id, std::string_view classification,
                    std::string_view version, std::string_view size) {
    return "  " + pad_right(idx, 4) + " " + pad_right(id, 8) + " " + pad_right(classification, 18) + " " +
           pad_right(version, 35) + " " + pad_left(size, 10);
}

std::string component_row(const ComponentInfo& component, const std::optional<ComponentInfo>& nic) {
    // Components are matched by index, which is unique within a package, and not by identifier,
    // which several may share; so at most one row is marked.
    const bool is_nic = nic && nic->index == component.index;
    return fmt::format("  [{}]  0x{:04X}  ", component.index, component.identifier) +
           pad_right(component.classification_name(), 18) + " " + pad_right(component.version, 35) + " " +
           fmt::format("{:>8.2f} MB", component.size_mb()) + (is_nic ? " <-- NIC FW" : "");
}

void print_summary(const std::string& pldm_file, std::size_t file_size, const PldmPackage& package) {
    infra::print("\nPLDM Package: " + pldm_file);
    // Sizes in MB are counted in units of 1048576 bytes: 52428800 bytes print as "50.0 MB
    // (52,428,800 bytes)".
    infra::print(fmt::format("  File Size:      {:.1f} MB ({} bytes)",
                             static_cast<double>(file_size) / 1048576.0, with_thousands(file_size)));
    infra::print("  Pkg Version:    " + package.package_version);
    infra::print("  Components:     " + std::to_string(package.components.size()));
}

void print_component_table(const PldmPackage& package, const std::optional<ComponentInfo>& nic) {
    const std::string header = columns("Idx", "ID", "Classification", "Version", "Size");
    infra::print("\n" + header);
    infra::print(columns("---", "--", std::string(16, '-'), std::string(33, '-'), std::string(10, '-')));
    for (const ComponentInfo& component : package.components) infra::print(component_row(component, nic));
}

void print_nic_block(const std::optional<ComponentInfo>& nic) {
    if (!nic) {
        infra::print("\n  WARNING: No NIC FW component identified in this package");
        return;
    }
    infra::print("\n  NIC FW Component:");
    infra::print("    Version:  " + nic->version);
    infra::print(
        fmt::format("    Size:     {:.2f} MB ({} bytes)", nic->size_mb(), with_thousands(nic->size)));
    // The offset is printed as the package states it, with no check against the file size;
    // extraction makes that check.
    infra::print(fmt::format("    Offset:   0x{:08X}", nic->location_offset));
}

}  // namespace

void print_pldm_info(const std::string& pldm_file) {
    // The map has to stay alive while the package is parsed, as the parser works on a view of its
    // bytes. The parsed components own their strings.
    const core::MappedFile file = map_pldm_file(pldm_file);
    const PldmPackage package = _parse_package(file.bytes());
    const std::optional<ComponentInfo> nic = _find_nic_fw_component(package.components);
    print_summary(pldm_file, file.bytes().size(), package);
    print_component_table(package, nic);
    print_nic_block(nic);
}

}  // namespace kora_installer::utils::firmware
