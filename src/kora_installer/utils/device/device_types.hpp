// The closed vocabularies of the card model and the two tables that tie card generations to firmware
// components. Members never equal their values: code compares members and uses value() where text is
// needed; from_value<E>() is the one way from a text (or number) back to a member.
#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kora_installer/utils/core/ordered_map.hpp"

namespace kora_installer::utils::device {

enum class DeviceMode { DPU, NIC };
enum class DeviceType { VT2, VT3, VT4 };
enum class FirmwareComponent { ATF, UEFI, NIC, BMC, CEC };
enum class FirmwareState { PRE_RUNNING, PRE_PENDING, POST_RUNNING, POST_PENDING };
enum class DeviceState { UNKNOWN = 1, INITIALIZING, READY, UPGRADING, UPGRADE_COMPLETED, FAILED };
enum class PrivilegedState { ENABLED, DISABLED };
enum class InstallationPhase { PRE_INSTALL, POST_INSTALL, CONSOLE_FALLBACK, UNKNOWN };

// A text (or number) that no member of the enumeration has as its value.
class InvalidEnumValue : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// A lookup in one of the card model's tables for a key the table does not hold; the message is the
// missing key's debug form.
class KeyNotFoundError : public std::out_of_range {
  public:
    using std::out_of_range::out_of_range;
};

template <typename Enum, typename Value>
struct EnumMember {
    Enum member;
    std::string_view name;
    Value value;
};

template <typename Enum>
struct EnumTraits;

template <>
struct EnumTraits<DeviceMode> {
    static constexpr std::string_view type_name = "DeviceMode";
    static constexpr std::array<EnumMember<DeviceMode, std::string_view>, 2> members{{
        {DeviceMode::DPU, "DPU", "DPU"},
        {DeviceMode::NIC, "NIC", "NIC"},
    }};
};

template <>
struct EnumTraits<DeviceType> {
    static constexpr std::string_view type_name = "DeviceType";
    static constexpr std::array<EnumMember<DeviceType, std::string_view>, 3> members{{
        {DeviceType::VT2, "VT2", "vt2"},
        {DeviceType::VT3, "VT3", "vt3"},
        {DeviceType::VT4, "VT4", "vt4"},
    }};
};

template <>
struct EnumTraits<FirmwareComponent> {
    static constexpr std::string_view type_name = "FirmwareComponent";
    static constexpr std::array<EnumMember<FirmwareComponent, std::string_view>, 5> members{{
        {FirmwareComponent::ATF, "ATF", "atf"},
        {FirmwareComponent::UEFI, "UEFI", "uefi"},
        {FirmwareComponent::NIC, "NIC", "nic"},
        {FirmwareComponent::BMC, "BMC", "bmc"},
        {FirmwareComponent::CEC, "CEC", "cec"},
    }};
};

template <>
struct EnumTraits<FirmwareState> {
    static constexpr std::string_view type_name = "FirmwareState";
    static constexpr std::array<EnumMember<FirmwareState, std::string_view>, 4> members{{
        {FirmwareState::PRE_RUNNING, "PRE_RUNNING", "pre_running"},
        {FirmwareState::PRE_PENDING, "PRE_PENDING", "pre_pending"},
        {FirmwareState::POST_RUNNING, "POST_RUNNING", "post_running"},
        {FirmwareState::POST_PENDING, "POST_PENDING", "post_pending"},
    }};
};

template <>
struct EnumTraits<DeviceState> {
    static constexpr std::string_view type_name = "DeviceState";
    static constexpr std::array<EnumMember<DeviceState, int>, 6> members{{
        {DeviceState::UNKNOWN, "UNKNOWN", 1},
        {DeviceState::INITIALIZING, "INITIALIZING", 2},
        {DeviceState::READY, "READY", 3},
        {DeviceState::UPGRADING, "UPGRADING", 4},
        {DeviceState::UPGRADE_COMPLETED, "UPGRADE_COMPLETED", 5},
        {DeviceState::FAILED, "FAILED", 6},
    }};
};

template <>
struct EnumTraits<PrivilegedState> {
    static constexpr std::string_view type_name = "PrivilegedState";
    static constexpr std::array<EnumMember<PrivilegedState, std::string_view>, 2> members{{
        {PrivilegedState::ENABLED, "ENABLED", "ENABLED"},
        {PrivilegedState::DISABLED, "DISABLED", "DISABLED"},
    }};
};

template <>
struct EnumTraits<InstallationPhase> {
    static constexpr std::string_view type_name = "InstallationPhase";
    static constexpr std::array<EnumMember<InstallationPhase, std::string_view>, 4> members{{
        {InstallationPhase::PRE_INSTALL, "PRE_INSTALL", "pre_install"},
        {InstallationPhase::POST_INSTALL, "POST_INSTALL", "post_install"},
        {InstallationPhase::CONSOLE_FALLBACK, "CONSOLE_FALLBACK", "console_fallback"},
        {InstallationPhase::UNKNOWN, "UNKNOWN", "unknown"},
    }};
};

namespace detail {

template <typename Enum>
constexpr const auto& member_entry(Enum member) {
    for (const auto& entry : EnumTraits<Enum>::members) {
        if (entry.member == member) return entry;
    }
    throw KeyNotFoundError(std::string(EnumTraits<Enum>::type_name) + "(" +
                           std::to_string(static_cast<int>(member)) + ")");
}

std::string quoted_value(std::string_view value);
inline std::string quoted_value(int value) {
    return std::to_string(value);
}

}  // namespace detail

// Every member in declaration order.
template <typename Enum>
constexpr auto enum_members() {
    std::array<Enum, EnumTraits<Enum>::members.size()> members{};
    for (std::size_t i = 0; i < members.size(); ++i) members[i] = EnumTraits<Enum>::members[i].member;
    return members;
}

// The member's value: text for every enumeration but DeviceState, whose values are numbers.
template <typename Enum>
constexpr auto value(Enum member) {
    return detail::member_entry(member).value;
}

// The member's upper-case name ("VT2").
template <typename Enum>
constexpr std::string_view name(Enum member) {
    return detail::member_entry(member).name;
}

// "DeviceType.VT2".
template <typename Enum>
std::string qualified_name(Enum member) {
    return std::string(EnumTraits<Enum>::type_name) + "." + std::string(name(member));
}

// "<DeviceType.VT2: 'vt2'>", "<DeviceState.READY: 3>".
template <typename Enum>
std::string debug_form(Enum member) {
    std::string form = "<";
    form += qualified_name(member);
    form += ": ";
    form += detail::quoted_value(value(member));
    form += '>';
    return form;
}

// The member whose value is exactly `value` (case-sensitive); InvalidEnumValue for any other.
template <typename Enum, typename Value>
Enum from_value(const Value& value) {
    for (const auto& entry : EnumTraits<Enum>::members) {
        if (entry.value == value) return entry.member;
    }
    throw InvalidEnumValue(detail::quoted_value(value) + " is not a valid " +
                           std::string(EnumTraits<Enum>::type_name));
}

using ComponentList = std::vector<FirmwareComponent>;
using TargetKeyRow = core::OrderedMap<DeviceType, std::string>;

// Keyed by the lower-case texts: "vt2", "vt3", "vt4".
extern const core::OrderedMap<std::string, DeviceType> DEVICE_TYPE_MAP;
// Keyed by "dpu" and "nic", although the members' values are upper-case.
extern const core::OrderedMap<std::string, DeviceMode> DEVICE_MODE_MAP;
// Per component and card type, the key of the target table that holds the component's target version.
// It maps BMC and CEC for VT2, which has neither: whether a card has a component is is_component_supported's
// answer, never this table's.
extern const core::OrderedMap<FirmwareComponent, TargetKeyRow> COMPONENT_TARGET_MAPPING;
// The components of each card type, in the order in which a card's records are kept and walked.
extern const core::OrderedMap<DeviceType, ComponentList> SUPPORTED_COMPONENTS;

// Absent for a pair the mapping lacks (anything but NIC on VT4): callers run on worker threads, where an
// error for a VT4 card would end the run.
std::optional<std::string> get_target_fw_key(FirmwareComponent component, DeviceType device_type);
// KeyNotFoundError for a type that SUPPORTED_COMPONENTS does not list.
bool is_component_supported(FirmwareComponent component, DeviceType device_type);

}  // namespace kora_installer::utils::device
