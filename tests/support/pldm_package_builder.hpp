// Builds PLDM firmware packages (DSP0267 1.0 layout) for tests and benchmarks: the header, device ID
// records, the component table, a checksum placeholder, then the component images in table order,
// each entry's location offset pointing at its image unless the test overrides it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kora_installer/utils/firmware/pldm_parser.hpp"

namespace kora_installer::testing {

// Source data for one device ID record. device_area() derives the counts and lengths from these
// vectors and strings. The descriptor count and the image_set_version length each take one byte,
// so neither may pass 255; package_data has a two-byte length.
struct TestDeviceRecord {
    std::vector<std::string> descriptors = {std::string("\x01\x02\x03\x04", 4)};
    std::string image_set_version = "SET-1";
    std::string package_data{};
    // DSP0267 has the record's own length here; the reader must never rely on it.
    std::uint16_t record_length = 0;
};

// One row of the component table with the image behind it. Only size and location_offset are
// computed when left unset; the other numbers go into the table as given.
struct TestComponent {
    std::uint16_t classification = 10;
    std::uint16_t identifier = utils::firmware::NIC_FW_COMPONENT_ID;
    std::uint32_t comparison_stamp = 0xFFFFFFFF;
    std::uint16_t options = 0;
    std::uint16_t activation_method = 0;
    std::uint8_t version_type = 1;
    std::string version = "1.0.0";
    std::string image{};
    // The image's size in the table; defaults to image.size() (a benchmark streams big images itself).
    std::optional<std::uint32_t> size{};
    // When set, it is written unchanged, even if it points outside the package, and the computed
    // offsets of later entries do not shift.
    std::optional<std::uint32_t> location_offset{};
};

// The fields are read afresh by each metadata() or build() call, so a test can change them between
// calls. Nothing is validated, which lets a test produce malformed packages on purpose-set values.
class PldmPackageBuilder {
  public:
    std::string uuid{utils::firmware::PLDM_UUID_RFC4122};
    // Written as it stands, 0 by default; it is not computed from the header's real length.
    std::uint16_t header_size = 0;
    std::uint8_t format_revision = 1;
    // Sets the bitmap width in each device record, independently of the number of components: 8
    // bits cover 8 components, so a ninth needs a larger value here.
    std::uint16_t bitmap_bit_length = 8;
    std::uint8_t version_type = 1;
    std::string package_version = "PKG-1.0";
    std::vector<TestDeviceRecord> devices = {TestDeviceRecord{}};
    std::vector<TestComponent> components;

    // Everything before the first image.
    std::string metadata() const {
        std::string area = header() + device_area();
        // Must be taken before the component count is appended, because component_area_size()
        // already includes those two bytes. The 4 is the checksum that closes the metadata.
        const std::size_t images_start = area.size() + component_area_size() + 4;
        std::uint32_t next = static_cast<std::uint32_t>(images_start);
        put16(area, static_cast<std::uint16_t>(components.size()));
        for (const TestComponent& component : components) {
            const std::uint32_t size = size_of(component);
            put_component(area, component, component.location_offset.value_or(next));
            // Advances by the size in the table, not by the bytes held in image. With images
            // starting at 200 and sizes of 100 and 50, the offsets are 200 and 300.
            next += size;
        }
        area += std::string(4, '\0');  // header checksum, never read
        return area;
    }

    std::string build() const {
        std::string package = metadata();
        // Adds the bytes actually held, so the offsets match the images only where a size override
        // equals image.size().
        for (const TestComponent& component : components) package += component.image;
        return package;
    }

  private:
    static void put8(std::string& out, std::uint8_t value) { out.push_back(static_cast<char>(value)); }
    // Low byte first: 0x1234 becomes 34 12. put32() builds on this, so it is little-endian too.
    static void put16(std::string& out, std::uint16_t value) {
        put8(out, static_cast<std::uint8_t>(value));
        put8(out, static_cast<std::uint8_t>(value >> 8));
    }
    static void put32(std::string& out, std::uint32_t value) {
        put16(out, static_cast<std::uint16_t>(value));
        put16(out, static_cast<std::uint16_t>(value >> 16));
    }
    static std::uint32_t size_of(const TestComponent& component) {
        return component.size.value_or(static_cast<std::uint32_t>(component.image.size()));
    }

    std::string header() const {
        std::string out = uuid;
        put8(out, format_revision);
        put16(out, header_size);
        out += std::string(13, '\0');
        put16(out, bitmap_bit_length);
        put8(out, version_type);
        // The length is a single byte while the whole text follows, so the version may have at
        // most 255 characters.
        put8(out, static_cast<std::uint8_t>(package_version.size()));
        return out + package_version;
    }

    std::string device_area() const {
        std::string out;
        put8(out, static_cast<std::uint8_t>(devices.size()));
        // Rounds up to whole bytes: 8 bits take 1 byte, 9 bits take 2.
        const std::size_t bitmap_bytes = (bitmap_bit_length + 7u) / 8u;
        for (const TestDeviceRecord& device : devices) {
            put16(out, device.record_length);
            put8(out, static_cast<std::uint8_t>(device.descriptors.size()));
            put32(out, 0);
            put8(out, 1);
            put8(out, static_cast<std::uint8_t>(device.image_set_version.size()));
            put16(out, static_cast<std::uint16_t>(device.package_data.size()));
            // Every bit is set, so each device record claims all components.
            out += std::string(bitmap_bytes, '\xFF');
            out += device.image_set_version;
            for (const std::string& descriptor : device.descriptors) {
                put16(out, 0x0001);
                put16(out, static_cast<std::uint16_t>(descriptor.size()));
                out += descriptor;
            }
            out += device.package_data;
        }
        return out;
    }

    std::size_t component_area_size() const {
        std::size_t size = 2;
        // The 22 is the sum of the fixed fields in put_component(): 2+2+4+2+2+4+4+1+1. A field
        // added there must be counted here, or all computed image offsets go wrong.
        for (const TestComponent& component : components) size += 22 + component.version.size();
        return size;
    }

    static void put_component(std::string& out, const TestComponent& component, std::uint32_t offset) {
        put16(out, component.classification);
        put16(out, component.identifier);
        put32(out, component.comparison_stamp);
        put16(out, component.options);
        put16(out, component.activation_method);
        put32(out, offset);
        put32(out, size_of(component));
        put8(out, component.version_type);
        put8(out, static_cast<std::uint8_t>(component.version.size()));
        out += component.version;
    }
};

}  // namespace kora_installer::testing
