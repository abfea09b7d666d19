// Reader of PLDM firmware update packages in the DSP0267 version 1.0 layout, and the cutting of the NIC
// firmware image out of one. The reader walks the package header, the firmware device identification
// area and the component image information area once, field by field; it checks only the header
// identifier and never looks at the component images or the header checksum. Every read is bounded by
// the data: malformed or truncated input raises one of the errors of pldm_errors.hpp, never reads past
// the end. Package files are read through a read-only memory map, so a package of any size costs no
// heap; `_parse_package` works on bytes in memory alike (the fuzzer feeds it directly).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kora_installer/utils/firmware/pldm_errors.hpp"

namespace kora_installer::utils::firmware {

// The ComponentIdentifier of the NIC firmware image in the cards' maker's packages.
inline constexpr std::uint16_t NIC_FW_COMPONENT_ID = 1;
// The classification that marks the NIC image when no entry carries NIC_FW_COMPONENT_ID.
inline constexpr std::uint16_t SOFTWARE_BUNDLE_CLASSIFICATION = 13;

// The DSP0267 1.0 header identifier F018878C-CB7D-4943-9800-A02F059ACA02 as the standard writes it,
// and with its first three groups byte-reversed, as some package builders store it.
inline constexpr std::string_view PLDM_UUID_RFC4122{
    "\xF0\x18\x87\x8C\xCB\x7D\x49\x43\x98\x00\xA0\x2F\x05\x9A\xCA\x02", 16};
inline constexpr std::string_view PLDM_UUID_MIXED_ENDIAN{
    "\x8C\x87\x18\xF0\x7D\xCB\x43\x49\x98\x00\xA0\x2F\x05\x9A\xCA\x02", 16};

inline const std::map<std::uint16_t, std::string> COMPONENT_CLASSIFICATIONS = {
    {10, "Firmware"},
    {SOFTWARE_BUNDLE_CLASSIFICATION, "Software Bundle"},
};

// One entry of the component image information area.
struct ComponentInfo {
    std::size_t index;  // position in the component table, from 0
    std::uint16_t classification;
    std::uint16_t identifier;
    std::uint32_t comparison_stamp;
    std::uint16_t options;
    std::uint16_t activation_method;
    std::uint32_t location_offset;  // from the first byte of the package
    std::uint32_t size;             // bytes
    std::string version;            // UTF-8

    // The name in COMPONENT_CLASSIFICATIONS, else "0x" and at least four upper-case hex digits.
    std::string classification_name() const;
    // The size in mebibytes.
    double size_mb() const;

    bool operator==(const ComponentInfo&) const = default;
};

struct PldmHeader {
    std::size_t bitmap_byte_length;  // bytes of one ApplicableComponents bitmap
    std::size_t offset;              // first byte after the package version string
    std::string package_version;
};

struct PldmPackage {
    std::string package_version;
    std::vector<ComponentInfo> components;
};

// True when the bytes are exactly one of the two accepted identifiers.
bool _is_valid_pldm_uuid(std::string_view uuid);

// Decodes a version string by its DSP0267 string type (1, 2: UTF-8; 3, 4: UTF-16LE; 5: UTF-16BE; any
// other: ASCII). Undecodable bytes become U+FFFD with Python's granularity; trailing NULs are removed.
std::string _decode_version_string(std::string_view raw, std::uint8_t string_type);

// Throws PldmValueError on a wrong identifier, PldmTruncatedError when the data ends before offset 36.
PldmHeader _parse_pldm_header(std::string_view data);
// Walks the firmware device identification area starting at `offset`; returns the offset after it.
std::size_t _parse_device_records(std::string_view data, std::size_t offset, std::size_t bitmap_byte_length);
// Reads the component image information area starting at `offset`.
std::vector<ComponentInfo> _parse_all_components(std::string_view data, std::size_t offset);
// The whole package in memory.
PldmPackage _parse_package(std::string_view data);

// The first entry with NIC_FW_COMPONENT_ID, else the first of SOFTWARE_BUNDLE_CLASSIFICATION.
std::optional<ComponentInfo> _find_nic_fw_component(const std::vector<ComponentInfo>& components);

// "nic_fw_" + the version + ".bin", with "/", blanks and every control character of the version turned
// into "_", so that a version from a package can never leave the output directory or smuggle bytes
// into the name. Throws PldmValueError when the name exceeds NAME_MAX (255 bytes).
std::string nic_fw_file_name(std::string_view version);

// Cuts the NIC image out of the package at `pldm_file` into `output_dir` (created with its parents)
// and returns (path of the image file, the NIC component's version as read). Writes nothing before the
// image is known to lie inside the file. Prints nothing.
std::pair<std::string, std::string> extract_nic_fw_from_pldm(const std::string& pldm_file,
                                                             const std::string& output_dir);

// Prints a report of the package and its components for diagnostics.
void print_pldm_info(const std::string& pldm_file);

}  // namespace kora_installer::utils::firmware
