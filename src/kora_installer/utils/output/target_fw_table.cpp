// The target versions table of DeviceDisplayManager (declared in device_tables.hpp).
#include <string_view>
#include <utility>

#include "kora_installer/utils/core/ordered_map.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/core/utils.hpp"
#include "kora_installer/utils/output/device_tables.hpp"
#include "kora_installer/utils/output/report_console.hpp"

namespace kora_installer::utils::output {
namespace {

// Both cells start as not available, so a component supplied for one column only still has text in
// the other.
struct ColumnCells {
    std::string ventaro_2{core::NOT_AVAILABLE};
    std::string ventaro_3{core::NOT_AVAILABLE};
};

enum class Columns { BOTH, VENTARO_2, VENTARO_3 };

// Which column a prefixed key fills; absent for a prefix the table has no column for (VT4 among them).
std::optional<Columns> columns_of(std::string_view key) {
    // The underscore belongs to each prefix, so a key such as "VT25_X" does not count as "VT2_".
    if (key.starts_with("SHARED_")) return Columns::BOTH;
    if (key.starts_with("VT2_")) return Columns::VENTARO_2;
    if (key.starts_with("VT3_")) return Columns::VENTARO_3;
    return std::nullopt;
}

// Component name to its two cells, in the order the names are first met.
core::OrderedMap<std::string, ColumnCells> cells_by_component(
    const firmware::TargetVersions& target_versions) {
    core::OrderedMap<std::string, ColumnCells> components;
    for (const auto& [key, version] : target_versions) {
        // Only the first underscore separates prefix from name, so "VT3_ATF_UEFI" yields the
        // component "ATF_UEFI".
        const std::size_t separator = key.find('_');
        if (separator == std::string::npos) {
            // A key without any underscore has no prefix to choose a column by, so its version
            // fills both.
            components.set(key, ColumnCells{version, version});
            continue;
        }
        const std::optional<Columns> columns = columns_of(key);
        if (!columns) continue;
        // The first key of a component creates its cells and later keys fill the same ones:
        // "SHARED_X" with 1 followed by "VT3_X" with 2 ends as 1 and 2, while the reverse order
        // ends as 1 and 1.
        ColumnCells& cells = components[key.substr(separator + 1)];
        // BOTH passes this test and the next one, which is how a shared version reaches the two
        // columns.
        if (*columns != Columns::VENTARO_3) cells.ventaro_2 = version;
        if (*columns != Columns::VENTARO_2) cells.ventaro_3 = version;
    }
    return components;
}

}  // namespace

// Only an empty map gives the message; if every key is dropped for its prefix, the title and a
// grid without rows are still printed.
void DeviceDisplayManager::display_target_firmware_versions(const firmware::TargetVersions& target_versions) {
    if (target_versions.empty()) {
        print("No firmware version information available.");
        return;
    }
    core::OrderedMap<std::string, ColumnCells> components = cells_by_component(target_versions);
    std::vector<TableRow> rows;
    // KORA is taken out of the map so that it leads the table and is not repeated by the loop
    // below. The row must copy its cells before the erase, since `kora` points into the map.
    if (const ColumnCells* kora = components.get("KORA")) {
        rows.push_back({"KORA", kora->ventaro_2, kora->ventaro_3});
        components.erase("KORA");
    }
    for (auto& [component, cells] : components) {
        // Applies to any component name containing "GI", and only while its Ventaro-2 cell is
        // unfilled; the Ventaro-3 cell keeps its text.
        if (core::contains(component, "GI") && cells.ventaro_2 == core::NOT_AVAILABLE)
            cells.ventaro_2 = "Not Supported";
        rows.push_back({component == "ATF_UEFI" ? "Bootimage" : component, cells.ventaro_2, cells.ventaro_3});
    }
    print("\nTarget Firmware Versions of the provided image:");
    print_report_grid(rows, {"Component", "Ventaro-2", "Ventaro-3"});
}

void display_target_image_firmware_versions(const std::optional<firmware::TargetVersions>& target_versions) {
    // The provided image is queried only when no map was passed. A map that is passed but empty is
    // used as it is and leads to the "No firmware version information" message.
    DeviceDisplayManager::display_target_firmware_versions(
        target_versions ? *target_versions : firmware::get_target_fw_versions());
}

}  // namespace kora_installer::utils::output
