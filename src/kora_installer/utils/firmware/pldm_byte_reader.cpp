/*
 * Implements the cursor so that its offset may lie beyond the data: skips only move it, and the
 * next fixed-width read finds out.
 */
#include "kora_installer/utils/firmware/pldm_byte_reader.hpp"

#include <algorithm>
#include <limits>

#include "kora_installer/utils/firmware/pldm_errors.hpp"

namespace kora_installer::utils::firmware {

std::uint32_t PldmByteReader::read_little_endian(std::size_t width) {
    // The offset is compared first, since the subtraction would wrap once a skip has passed the
    // end.
    if (offset_ > data_.size() || data_.size() - offset_ < width) throw PldmTruncatedError();
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        // The first byte is the lowest: 34 12 reads as 0x1234.
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(data_[offset_ + i])) << (8 * i);
    }
    offset_ += width;
    return value;
}

std::uint8_t PldmByteReader::read_u8() {
    return static_cast<std::uint8_t>(read_little_endian(1));
}

std::uint16_t PldmByteReader::read_u16() {
    return static_cast<std::uint16_t>(read_little_endian(2));
}

std::uint32_t PldmByteReader::read_u32() {
    return read_little_endian(4);
}

std::string_view PldmByteReader::read_bytes(std::size_t count) {
    // Clamping the start keeps substr from throwing; the cursor still advances by the full count.
    const std::size_t start = std::min(offset_, data_.size());
    const std::string_view bytes = data_.substr(start, count);
    skip(count);
    return bytes;
}

void PldmByteReader::skip(std::size_t count) {
    // The offset stops at the largest size_t instead of wrapping back into the data.
    const std::size_t room = std::numeric_limits<std::size_t>::max() - offset_;
    offset_ += std::min(count, room);
}

}  // namespace kora_installer::utils::firmware
