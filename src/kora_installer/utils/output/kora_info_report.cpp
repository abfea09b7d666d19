/*
 * Reads each card's document through a MidvReader, prints it in sections, and returns the reads
 * with the number of documents obtained. display_kora_information runs the loop and calls
 * _display_midv_data for each card that gave a document. That function prints the fixed sections
 * first, then passes the keys it has printed to print_additional_information, which lists the
 * rest. A section of the wrong kind is signalled by an exception that _display_midv_data catches,
 * so one odd document does not end the loop over the cards.
 */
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

// Ties a top-level key of the document to the heading printed above its contents.
struct ComponentSection {
    std::string_view key;
    std::string_view title;
    // The section's members are always listed as a mapping's.
    bool force_dict;
};

// The order here is the print order, whatever order the document uses. A key listed here is kept
// out of "Additional Information" once its section has been printed. The array size is part of the
// type, so it has to change together with the entries.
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
    // An accented letter can take two bytes but one column, so a byte count would pad too little.
    // With width 15, "kernel" gets 9 blanks; a key of 15 or more characters is returned uncut,
    // which also keeps the unsigned subtraction from wrapping.
    const std::size_t length = core::code_point_count(key);
    return length >= width ? key : key + std::string(width - length, ' ');
}

// An empty text is treated like an absent one, so a label is never followed by nothing.
std::string non_empty_or_not_available(const std::optional<std::string>& value) {
    return value && !value->empty() ? *value : std::string(core::NOT_AVAILABLE);
}

// Wording for the error texts. Objects are not tested for, because both callers use this only
// after is_object() was false; an object would come out as "null".
std::string kind_of(const DocumentValue& value) {
    if (value.is_array()) return "a list";
    if (value.is_string()) return "a text";
    if (value.is_boolean()) return "a truth value";
    if (value.is_number()) return "a number";
    return "null";
}

void print_component_section(std::string_view key, std::string_view title, const DocumentValue& data,
                             bool force_dict) {
    print("\n  " + std::string(title) + ":");
    // For example, "drivers": [1] throws "section 'drivers' holds a list, not a mapping". The
    // heading is already on the console by then, so the error line printed by _display_midv_data
    // appears under the section it concerns.
    if (force_dict && !data.is_object())
        throw std::runtime_error("section '" + std::string(key) + "' holds " + kind_of(data) +
                                 ", not a mapping");
    if (data.is_object()) {
        for (const auto& member : data.items())
            print(ConsoleLine("    ")
                      .foreign(filled(member.key(), PRIMARY_WIDTH))
                      .add(": ")
                      .foreign(value_text(member.value())));
    } else if (data.is_array()) {
        // List items get a line each, so an empty list leaves just the heading.
        for (const auto& item : data) print(ConsoleLine("    ").foreign(value_text(item)));
    } else {
        print(ConsoleLine("    ").foreign(value_text(data)));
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
    // Sorting makes the order of the remaining keys independent of the document's own order.
    core::sort_by_code_point(other_keys);
    print("\n  Additional Information:");
    for (const std::string& key : other_keys) {
        const DocumentValue& value = midv_data.at(key);
        if (value.is_object()) {
            print(ConsoleLine("    ").foreign(key).add(":"));
            for (const auto& member : value.items())
                print(ConsoleLine("      ")
                          .foreign(filled(member.key(), SECONDARY_WIDTH))
                          .add(": ")
                          .foreign(value_text(member.value())));
        } else if (value.is_array()) {
            std::vector<std::string> items;
            // Unlike a list in a fixed section, a list here is joined on one line: [1, "x"] prints
            // as "1, x".
            for (const auto& item : value) items.push_back(value_text(item));
            print(ConsoleLine("    ").foreign(key).add(": ").foreign(core::join(items, ", ")));
        } else {
            print(
                ConsoleLine("    ").foreign(filled(key, PRIMARY_WIDTH)).add(": ").foreign(value_text(value)));
        }
    }
}

}  // namespace

void _display_midv_data(const device::MidvDocument& midv_data, const device::VTDevice& device) {
    // Sections printed before a failure stay on the console; the handler then adds the error line
    // and dumps the complete document, so members not yet reached are still visible.
    try {
        print(ConsoleLine("  PSID: ").foreign(non_empty_or_not_available(device.psid())));
        print("  Device Type: " + core::to_upper_ascii(device.vt_type()));
        print(ConsoleLine("  PDT Address: ").foreign(non_empty_or_not_available(device.pdt_address())));
        print("");
        if (!midv_data.is_object())
            throw std::runtime_error("the document holds " + kind_of(midv_data) + ", not a mapping");
        std::vector<std::string> shown;
        for (const ComponentSection& section : COMPONENT_SECTIONS) {
            const std::string key(section.key);
            // A missing section is skipped without a heading and is not recorded as shown.
            if (!midv_data.contains(key)) continue;
            print_component_section(key, section.title, midv_data.at(key), section.force_dict);
            shown.push_back(key);
        }
        print_additional_information(midv_data, shown);
    } catch (const std::exception& failure) {
        print(ConsoleLine("  ERROR: Failed to display MIDV data: ").foreign(failure.what()));
        print("  Raw JSON data:");
        print("    " + indented_json_text(midv_data));
    }
}

std::pair<DeviceMidvData, int> display_kora_information(const device::VTDeviceList& devices,
                                                        const MidvReader& read_midv) {
    DeviceMidvData device_midv_data;
    if (devices.empty()) {
        print("No Ventaro devices found.");
        return {device_midv_data, 0};
    }
    // An empty std::function tests as false, so the default argument {} selects
    // utils::get_midv_information.
    const MidvReader read = read_midv ? read_midv : MidvReader(utils::get_midv_information);
    print("\n" + EQUALS_RULE);
    print("KORA COMPONENT INFORMATION");
    print(EQUALS_RULE);

    int successful_extractions = 0;
    for (std::size_t index = 0; index < devices.size(); ++index) {
        const device::VTDevice& device = *devices[index];
        print(ConsoleLine("\nDevice " + std::to_string(index + 1) + ": ").foreign(device.vt_pci_address()));
        print(std::string(50, '-'));
        device::MidvReadResult result = read(device);
        // The result is stored before its document is tested, so failed reads and their error
        // texts are in the returned map for build_kora_information_document to report.
        device_midv_data.set(device.vt_pci_address(), result);
        if (!result.document) continue;
        ++successful_extractions;
        _display_midv_data(*result.document, device);
    }

    // The total is at least 1 because an empty list returned earlier, so a count of zero cannot
    // also equal the total. With 3 cards and 2 documents the last branch prints "2/3".
    const int total = static_cast<int>(devices.size());
    print("\n" + EQUALS_RULE);
    if (successful_extractions == 0) {
        print("SUMMARY: Failed to extract KORA information from all " + std::to_string(total) + " device(s)");
    } else if (successful_extractions == total) {
        print("SUMMARY: Successfully extracted KORA information from all " + std::to_string(total) +
              " device(s)");
    } else {
        print("SUMMARY: Partially extracted KORA information from " + std::to_string(successful_extractions) +
              "/" + std::to_string(total) + " device(s)");
    }
    print(EQUALS_RULE);
    return {device_midv_data, successful_extractions};
}

}  // namespace kora_installer::utils::output
