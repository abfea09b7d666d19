#include "kora_installer/utils/output/kora_info_report.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/core/utils.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/output/python_value_text.hpp"
#include "kora_installer/utils/output/report_console.hpp"
#include "kora_installer/utils/vt_utils.hpp"

namespace kora_installer::utils::output {
namespace {

struct ComponentSection {
    std::string_view key;
    std::string_view title;
    // The section's members are always listed as a mapping's.
    bool force_dict;
};

constexpr std::array<ComponentSection, 8> COMPONENT_SECTIONS{{
    {"firmware", "Firmware Components", true},
    {"kora", "KORA Components", false},
    {"torrin", "Torrin Components", false},
    {"soc_platform", "SoC Platform", false},
    {"ofed", "OFED Components", false},
    {"drivers", "System Drivers", true},
    {"tools", "System Tools", true},
    {"storage", "Storage Information", false},
}};

// Keys are filled by characters, not bytes, so that names with accents line up too.
std::string filled(const std::string& key, std::size_t width) {
    const std::size_t length = core::code_point_count(key);
    return length >= width ? key : key + std::string(width - length, ' ');
}

std::string non_empty_or_not_available(const std::optional<std::string>& value) {
    return value && !value->empty() ? *value : std::string(core::NOT_AVAILABLE);
}

std::string kind_of(const DocumentValue& value) {
    if (value.is_array()) return "a list";
    if (value.is_string()) return "a text";
    if (value.is_boolean()) return "a truth value";
    if (value.is_number()) return "a number";
    return "null";
}

void print_component_section(std::string_view key, std::string_view title, const DocumentValue& data,
                             bool force_dict) {
    print_report_line("\n  " + std::string(title) + ":");
    if (force_dict && !data.is_object())
        throw std::runtime_error("section '" + std::string(key) + "' holds " + kind_of(data) +
                                 ", not a mapping");
    if (data.is_object()) {
        for (const auto& member : data.items())
            print_report_line("    " + filled(member.key(), PRIMARY_WIDTH) + ": " +
                              value_text(member.value()));
    } else if (data.is_array()) {
        for (const auto& item : data) print_report_line("    " + value_text(item));
    } else {
        print_report_line("    " + value_text(data));
    }
}

void print_additional_information(const device::MidvDocument& midv_data,
                                  const std::vector<std::string>& shown) {
    std::vector<std::string> other_keys;
    for (const auto& member : midv_data.items()) {
        if (std::find(shown.begin(), shown.end(), member.key()) == shown.end())
            other_keys.push_back(member.key());
    }
    if (other_keys.empty()) return;
    core::sort_by_code_point(other_keys);
    print_report_line("\n  Additional Information:");
    for (const std::string& key : other_keys) {
        const DocumentValue& value = midv_data.at(key);
        if (value.is_object()) {
            print_report_line("    " + key + ":");
            for (const auto& member : value.items())
                print_report_line("      " + filled(member.key(), SECONDARY_WIDTH) + ": " +
                                  value_text(member.value()));
        } else if (value.is_array()) {
            std::vector<std::string> items;
            for (const auto& item : value) items.push_back(value_text(item));
            print_report_line("    " + key + ": " + core::join(items, ", "));
        } else {
            print_report_line("    " + filled(key, PRIMARY_WIDTH) + ": " + value_text(value));
        }
    }
}

}  // namespace

void _display_midv_data(const device::MidvDocument& midv_data, const device::VTDevice& device) {
    try {
        print_report_line("  PSID: " + non_empty_or_not_available(device.psid()));
        print_report_line("  Device Type: " + core::to_upper_ascii(device.vt_type()));
        print_report_line("  PDT Address: " + non_empty_or_not_available(device.pdt_address()));
        print_report_line("");
        if (!midv_data.is_object())
            throw std::runtime_error("the document holds " + kind_of(midv_data) + ", not a mapping");
        std::vector<std::string> shown;
        for (const ComponentSection& section : COMPONENT_SECTIONS) {
            const std::string key(section.key);
            if (!midv_data.contains(key)) continue;
            print_component_section(key, section.title, midv_data.at(key), section.force_dict);
            shown.push_back(key);
        }
        print_additional_information(midv_data, shown);
    } catch (const std::exception& failure) {
        print_report_line(std::string("  ERROR: Failed to display MIDV data: ") + failure.what());
        print_report_line("  Raw JSON data:");
        print_report_line("    " + indented_json_text(midv_data));
    }
}

std::pair<DeviceMidvData, int> display_kora_information(const device::VTDeviceList& devices,
                                                        const MidvReader& read_midv) {
    DeviceMidvData device_midv_data;
    if (devices.empty()) {
        print_report_line("No Ventaro devices found.");
        return {device_midv_data, 0};
    }
    const MidvReader read = read_midv ? read_midv : MidvReader(utils::get_midv_information);
    print_report_line("\n" + EQUALS_RULE);
    print_report_line("KORA COMPONENT INFORMATION");
    print_report_line(EQUALS_RULE);

    int successful_extractions = 0;
    for (std::size_t index = 0; index < devices.size(); ++index) {
        const device::VTDevice& device = *devices[index];
        print_report_line("\nDevice " + std::to_string(index + 1) + ": " + device.vt_pci_address());
        print_report_line(std::string(50, '-'));
        device::MidvReadResult result = read(device);
        device_midv_data.set(device.vt_pci_address(), result);
        if (!result.document) continue;
        ++successful_extractions;
        _display_midv_data(*result.document, device);
    }

    const int total = static_cast<int>(devices.size());
    print_report_line("\n" + EQUALS_RULE);
    if (successful_extractions == 0) {
        print_report_line("SUMMARY: Failed to extract KORA information from all " + std::to_string(total) +
                          " device(s)");
    } else if (successful_extractions == total) {
        print_report_line("SUMMARY: Successfully extracted KORA information from all " +
                          std::to_string(total) + " device(s)");
    } else {
        print_report_line("SUMMARY: Partially extracted KORA information from " +
                          std::to_string(successful_extractions) + "/" + std::to_string(total) +
                          " device(s)");
    }
    print_report_line(EQUALS_RULE);
    return {device_midv_data, successful_extractions};
}

}  // namespace kora_installer::utils::output
