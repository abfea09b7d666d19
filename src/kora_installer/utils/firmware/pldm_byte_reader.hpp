// A forward cursor over package bytes that never reads past their end: fixed-width fields that do not
// fit throw PldmTruncatedError, strings are cut at the end, and skips may run past it (the next
// fixed-width read then fails).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kora_installer::utils::firmware {

class PldmByteReader {
  public:
    PldmByteReader(std::string_view data, std::size_t offset) : data_(data), offset_(offset) {}

    std::uint8_t read_u8();
    // Little-endian, as every integer of the package format.
    std::uint16_t read_u16();
    std::uint32_t read_u32();
    // Up to `count` bytes: fewer when the data ends first.
    std::string_view read_bytes(std::size_t count);
    void skip(std::size_t count);

    std::size_t offset() const { return offset_; }

  private:
    std::uint32_t read_little_endian(std::size_t width);

    std::string_view data_;
    std::size_t offset_;
};

}  // namespace kora_installer::utils::firmware
