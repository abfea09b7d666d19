/*
 * Walks a PLDM package from front to back: header, device records, then component entries. No
 * section's position is stored for the next one; each parser returns the offset where it stopped,
 * so a length misread early shifts everything after it. Device records are only stepped over,
 * while components are kept in package order. Version strings of the header and the components
 * share one decoding path, and a fixed-width field past the end throws from the reader.
 */
#include "kora_installer/utils/firmware/pldm_parser.hpp"

#include <fmt/format.h>

#include "kora_installer/utils/core/utf8.hpp"
#include "kora_installer/utils/firmware/pldm_byte_reader.hpp"

namespace kora_installer::utils::firmware {
namespace {

constexpr std::size_t kUuidLength = 16;
// Format revision (1), header size (2) and release date and time (13): not needed to walk the layout.
constexpr std::size_t kUnreadHeaderFields = 1 + 2 + 13;

std::string lower_hex(std::string_view bytes) {
    std::string text;
    for (const char byte : bytes) text += fmt::format("{:02x}", static_cast<unsigned char>(byte));
    return text;
}

// Works byte by byte, so a two-byte UTF-8 character such as C3 A9 becomes two replacement
// characters.
std::string ascii_replace(std::string_view raw) {
    std::string text;
    for (const char byte : raw) {
        if (static_cast<unsigned char>(byte) < 0x80) {
            text.push_back(byte);
        } else {
            core::append_utf8(text, U'\uFFFD');
        }
    }
    return text;
}

// The two UTF-16 calls differ only in the flag: types 3 and 4 share one byte order and type 5 has
// the other. Type 0 and unknown types keep their ASCII bytes instead of failing.
std::string decode_by_type(std::string_view raw, std::uint8_t string_type) {
    switch (string_type) {
        case 1:
        case 2:
            return core::decode_utf8_replace(raw);
        case 3:
        case 4:
            return core::utf16_to_utf8(raw, true);
        case 5:
            return core::utf16_to_utf8(raw, false);
        default:
            return ascii_replace(raw);
    }
}

// The length counts bytes, not characters: 10 bytes of UTF-16 hold 5 code units.
std::string read_version_string(PldmByteReader& reader, std::uint8_t string_type, std::uint8_t length) {
    return _decode_version_string(reader.read_bytes(length), string_type);
}

// The lengths stand in the fixed part of the record, so they are read first and used further down,
// in the order in which the variable parts follow: bitmap, version string, descriptors, package
// data.
void skip_device_record(PldmByteReader& reader, std::size_t bitmap_byte_length) {
    reader.skip(2);  // RecordLength: the fields below are walked instead
    const std::uint8_t descriptor_count = reader.read_u8();
    reader.skip(4);  // DeviceUpdateOptionFlags
    reader.skip(1);  // ComponentImageSetVersionStringType
    const std::uint8_t version_length = reader.read_u8();
    const std::uint16_t package_data_length = reader.read_u16();
    reader.skip(bitmap_byte_length);
    reader.skip(version_length);
    for (unsigned descriptor = 0; descriptor < descriptor_count; ++descriptor) {
        reader.skip(2);  // DescriptorType
        // The argument is evaluated before the call, so the cursor is already past the length
        // field when the descriptor's data is skipped.
        reader.skip(reader.read_u16());
    }
    reader.skip(package_data_length);
}

// The reads must keep the order of the fields in the package, since each moves the cursor on to
// the next. Location and size are taken as they stand and not compared with the file here.
ComponentInfo read_component(PldmByteReader& reader, std::size_t index) {
    ComponentInfo component{};
    component.index = index;
    component.classification = reader.read_u16();
    component.identifier = reader.read_u16();
    component.comparison_stamp = reader.read_u32();
    component.options = reader.read_u16();
    component.activation_method = reader.read_u16();
    component.location_offset = reader.read_u32();
    component.size = reader.read_u32();
    const std::uint8_t string_type = reader.read_u8();
    const std::uint8_t length = reader.read_u8();
    component.version = read_version_string(reader, string_type, length);
    return component;
}

}  // namespace

std::string ComponentInfo::classification_name() const {
    const auto name = COMPONENT_CLASSIFICATIONS.find(classification);
    if (name != COMPONENT_CLASSIFICATIONS.end()) return name->second;
    // A classification missing from the table is shown as its number in four hex digits, so 300
    // would appear as 0x012C.
    return fmt::format("0x{:04X}", classification);
}

double ComponentInfo::size_mb() const {
    return static_cast<double>(size) / 1048576.0;
}

bool _is_valid_pldm_uuid(std::string_view uuid) {
    return uuid == PLDM_UUID_RFC4122 || uuid == PLDM_UUID_MIXED_ENDIAN;
}

std::string _decode_version_string(std::string_view raw, std::uint8_t string_type) {
    std::string text = decode_by_type(raw, string_type);
    // In UTF-8 the code point U+0000 is exactly the byte 0.
    text.erase(text.find_last_not_of('\0') + 1);
    // Only trailing zeros go; one inside the text stays. For a text that is empty or all zeros the
    // search gives npos, and npos + 1 is 0, so everything is erased.
    return text;
}

PldmHeader _parse_pldm_header(std::string_view data) {
    // Data shorter than 16 bytes gives a shorter view, which fails the comparison and is reported
    // with the bytes it has.
    const std::string_view uuid = data.substr(0, kUuidLength);
    if (!_is_valid_pldm_uuid(uuid)) {
        throw PldmValueError("Invalid PLDM package: UUID mismatch (got " + lower_hex(uuid) + ")");
    }
    PldmByteReader reader(data, kUuidLength + kUnreadHeaderFields);
    const std::uint16_t bitmap_bit_length = reader.read_u16();
    const std::uint8_t string_type = reader.read_u8();
    const std::uint8_t length = reader.read_u8();
    std::string package_version = read_version_string(reader, string_type, length);
    // Bits are rounded up to whole bytes: 8 give 1, 9 give 2. The offset is that of the first
    // device record: the fields read here begin at byte 32 and the string at 36, so a 5-byte
    // version gives 41.
    return {(bitmap_bit_length + 7u) / 8u, reader.offset(), std::move(package_version)};
}

std::size_t _parse_device_records(std::string_view data, std::size_t offset, std::size_t bitmap_byte_length) {
    PldmByteReader reader(data, offset);
    const std::uint8_t record_count = reader.read_u8();
    for (unsigned record = 0; record < record_count; ++record) skip_device_record(reader, bitmap_byte_length);
    return reader.offset();
}

// Entries are numbered from 0 as they are read. A count larger than the data holds ends in
// PldmTruncatedError, with no partial list returned.
std::vector<ComponentInfo> _parse_all_components(std::string_view data, std::size_t offset) {
    PldmByteReader reader(data, offset);
    const std::uint16_t count = reader.read_u16();
    std::vector<ComponentInfo> components;
    for (std::size_t index = 0; index < count; ++index) components.push_back(read_component(reader, index));
    return components;
}

PldmPackage _parse_package(std::string_view data) {
    PldmHeader header = _parse_pldm_header(data);
    const std::size_t components_offset =
        _parse_device_records(data, header.offset, header.bitmap_byte_length);
    return {std::move(header.package_version), _parse_all_components(data, components_offset)};
}

// The identifier is tried on all components before the classification is considered, so a software
// bundle at index 0 loses to a matching identifier at index 3. Within each pass the first match
// wins.
std::optional<ComponentInfo> _find_nic_fw_component(const std::vector<ComponentInfo>& components) {
    for (const ComponentInfo& component : components) {
        if (component.identifier == NIC_FW_COMPONENT_ID) return component;
    }
    for (const ComponentInfo& component : components) {
        if (component.classification == SOFTWARE_BUNDLE_CLASSIFICATION) return component;
    }
    return std::nullopt;
}

}  // namespace kora_installer::utils::firmware
