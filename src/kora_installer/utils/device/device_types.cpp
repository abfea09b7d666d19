/*
 * Holds the constant tables that tie card types to firmware components, and the two lookups that
 * read them. The lookups treat a missing key differently: the target-key lookup answers with an
 * absent value, the support check throws. The tables are filled during static initialisation, so
 * the initialiser of a global in another source file must not read them.
 */
#include "kora_installer/utils/device/device_types.hpp"

#include <algorithm>

namespace kora_installer::utils::device {

namespace detail {

std::string quoted_value(std::string_view value) {
    std::string quoted = "'";
    quoted += value;
    quoted += '\'';
    return quoted;
}

}  // namespace detail

const core::OrderedMap<std::string, DeviceType> DEVICE_TYPE_MAP{
    {"vt2", DeviceType::VT2},
    {"vt3", DeviceType::VT3},
    {"vt4", DeviceType::VT4},
};

// from_value<DeviceMode>("nic") throws, because the member's value is "NIC"; this map finds the
// lower-case text.
const core::OrderedMap<std::string, DeviceMode> DEVICE_MODE_MAP{
    {"dpu", DeviceMode::DPU},
    {"nic", DeviceMode::NIC},
};

const core::OrderedMap<FirmwareComponent, TargetKeyRow> COMPONENT_TARGET_MAPPING{
    {FirmwareComponent::ATF, {{DeviceType::VT2, "SHARED_ATF"}, {DeviceType::VT3, "SHARED_ATF"}}},
    {FirmwareComponent::UEFI, {{DeviceType::VT2, "SHARED_UEFI"}, {DeviceType::VT3, "SHARED_UEFI"}}},
    {FirmwareComponent::NIC,
     {{DeviceType::VT2, "VT2_NIC_FW"}, {DeviceType::VT3, "VT3_NIC_FW"}, {DeviceType::VT4, "VT4_NIC_FW"}}},
    {FirmwareComponent::BMC, {{DeviceType::VT2, "VT2_BMC_FW"}, {DeviceType::VT3, "VT3_BMC_FW"}}},
    {FirmwareComponent::CEC, {{DeviceType::VT2, "VT2_CEC_FW"}, {DeviceType::VT3, "VT3_CEC_FW"}}},
};

const core::OrderedMap<DeviceType, ComponentList> SUPPORTED_COMPONENTS{
    {DeviceType::VT2, {FirmwareComponent::ATF, FirmwareComponent::UEFI, FirmwareComponent::NIC}},
    {DeviceType::VT3,
     {FirmwareComponent::ATF, FirmwareComponent::UEFI, FirmwareComponent::NIC, FirmwareComponent::BMC,
      FirmwareComponent::CEC}},
    {DeviceType::VT4, {FirmwareComponent::NIC}},
};

namespace {

// Debug form of a member, or "Enum(N)" for a number that names no member.
template <typename Enum>
std::string key_text(Enum member) {
    try {
        // For a number outside the enumeration debug_form itself throws, and its message, such as
        // "DeviceType(7)", becomes the text.
        return debug_form(member);
    } catch (const KeyNotFoundError& error) {
        return error.what();
    }
}

}  // namespace

std::optional<std::string> get_target_fw_key(FirmwareComponent component, DeviceType device_type) {
    const TargetKeyRow* row = COMPONENT_TARGET_MAPPING.get(component);
    // Both steps can miss: a component without a row, or a row without the type, as for ATF on
    // VT4. BMC on VT2 does yield "VT2_BMC_FW", so a key is no proof of support.
    if (row == nullptr) return std::nullopt;
    const std::string* key = row->get(device_type);
    if (key == nullptr) return std::nullopt;
    return *key;
}

bool is_component_supported(FirmwareComponent component, DeviceType device_type) {
    const ComponentList* components = SUPPORTED_COMPONENTS.get(device_type);
    // Each DeviceType member has an entry, so this throws only for a number cast to the type.
    if (components == nullptr) throw KeyNotFoundError(key_text(device_type));
    return std::find(components->begin(), components->end(), component) != components->end();
}

}  // namespace kora_installer::utils::device
