#include <climits>

#include "kora_installer/utils/core/utf8.hpp"
#include "kora_installer/utils/firmware/pldm_parser.hpp"

namespace kora_installer::utils::firmware {
namespace {

bool is_c0_control(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F;
}

// In UTF-8 the C1 controls U+0080..U+009F are C2 80..C2 9F.
bool is_c1_control_at(std::string_view text, std::size_t pos) {
    return static_cast<unsigned char>(text[pos]) == 0xC2 && pos + 1 < text.size() &&
           static_cast<unsigned char>(text[pos + 1]) <= 0x9F;
}

// The "nic_fw_" prefix already keeps the name from being "." or "..", and "/" is the only separator,
// so dots stay as they are.
std::string safe_version(std::string_view version) {
    const std::string text = core::decode_utf8_replace(version);
    std::string safe;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte == '/' || byte == ' ' || is_c0_control(byte)) {
            safe.push_back('_');
        } else if (is_c1_control_at(text, pos)) {
            safe.push_back('_');
            ++pos;
        } else {
            safe.push_back(text[pos]);
        }
    }
    return safe;
}

}  // namespace

std::string nic_fw_file_name(std::string_view version) {
    std::string name = "nic_fw_" + safe_version(version) + ".bin";
    if (name.size() > NAME_MAX) {
        throw PldmValueError("NIC FW image file name too long (" + std::to_string(name.size()) +
                             " bytes, limit " + std::to_string(NAME_MAX) + "): " + name);
    }
    return name;
}

}  // namespace kora_installer::utils::firmware
