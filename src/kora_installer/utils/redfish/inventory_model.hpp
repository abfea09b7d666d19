// The pieces of the inventory walk that only read JSON: the emptiness rule of the readers, resource ids
// from addresses, the firmware component of a FirmwareInventory member and the card's device mode.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "kora_installer/utils/core/ordered_map.hpp"
#include "kora_installer/utils/redfish/json_text.hpp"
#include "kora_installer/utils/redfish/reply_shape.hpp"

namespace kora_installer::utils::redfish {

// Running and pending firmware version of one component; absent when not read or empty.
struct FwSlots {
    std::optional<std::string> running;
    std::optional<std::string> pending;
    bool operator==(const FwSlots&) const = default;
};
// Component key to its slots; always exactly FW_COMPONENT_KEYS, in that order.
using FwVersions = core::OrderedMap<std::string, FwSlots>;
inline constexpr std::array<std::string_view, 4> FW_COMPONENT_KEYS = {"bmc", "nic", "cec", "soc"};
FwVersions empty_fw_versions();

// Null, false, zero, empty text, an empty list and an empty object are empty; everything else present.
bool is_empty_json(const Json& value);
// The member when present by that rule, else absent. A non-object holds no members.
const Json* present_member(const Json& object, std::string_view key);
// A present value as text: a text as it is, anything else its JSON text (BMCs send text).
std::string value_text(const Json& value);

// The text after the last "/" once every trailing "/" is gone; the whole text when no "/" remains.
std::string id_from_odata(std::string_view odata_path);

// The component key of a FirmwareInventory member id ("FW_ERoT" → "cec", "FW_BMC" → "bmc",
// "FW_NIC" → "nic", "FW_CPU" → "soc", tested in that order); absent for any other member.
std::optional<std::string> fw_component_of(std::string_view member_id);
// True for the pending slot: the id ends in exactly "_pending".
bool is_pending_member(std::string_view member_id);

// The mode member of one answer: Oem.Zorvex.Mode when present, else the top-level Mode, whatever it
// holds (null when missing). An "Oem" or "Zorvex" that is present but no object throws
// RedfishResponseError naming the reply, as a failed read of that address.
Json extract_mode(const Json& payload, const ReplySource& source);

// The device mode a raw mode value names: "DPU" when its lower-case text holds "dpu", else "NIC" when it
// holds "nic". `recognized` is false for a text naming neither (the caller logs it); a value that is not
// text gives absent and stays "recognized".
struct ModeReading {
    std::optional<std::string> mode;
    bool recognized = true;
};
ModeReading device_mode_of(const Json& raw_mode);

}  // namespace kora_installer::utils::redfish
