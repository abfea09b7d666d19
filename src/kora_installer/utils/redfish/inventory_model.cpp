/*
 * Interprets JSON values and resource ids without contacting the BMC or keeping state.
 * is_empty_json is the base: present_member applies it, and extract_mode uses that to choose the
 * raw value which device_mode_of then names. On the firmware side, id_from_odata yields the id
 * from which fw_component_of and is_pending_member determine the slot.
 */
#include "kora_installer/utils/redfish/inventory_model.hpp"

#include "kora_installer/utils/core/text.hpp"

namespace kora_installer::utils::redfish {

FwVersions empty_fw_versions() {
    FwVersions versions;
    // Creates all the keys up front, so that readers can use at() even for components the BMC does
    // not list.
    for (const auto key : FW_COMPONENT_KEYS) versions.set(std::string(key), FwSlots{});
    return versions;
}

bool is_empty_json(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return true;
        case Json::value_t::boolean:
            return !value.get<bool>();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return value.get<double>() == 0.0;
        case Json::value_t::string:
        case Json::value_t::array:
        case Json::value_t::object:
            // empty() on a JSON string value is false whatever its length, so the text itself has
            // to be tested.
            return value.empty() || (value.is_string() && value.get_ref<const std::string&>().empty());
        default:
            return false;
    }
}

const Json* present_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || is_empty_json(*it)) return nullptr;
    // Points into `object` and is valid only as long as that lives.
    return &*it;
}

std::string value_text(const Json& value) {
    return value.is_string() ? value.get<std::string>() : dump_json(value);
}

std::string id_from_odata(std::string_view odata_path) {
    // "/a/b//" is cut to "/a/b" and gives "b"; a path of slashes alone gives "".
    const auto end = odata_path.find_last_not_of('/');
    if (end == std::string_view::npos) return "";
    const auto trimmed = odata_path.substr(0, end + 1);
    const auto slash = trimmed.rfind('/');
    return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

std::optional<std::string> fw_component_of(std::string_view member_id) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kComponents = {{
        {"FW_ERoT", "cec"},
        {"FW_BMC", "bmc"},
        {"FW_NIC", "nic"},
        {"FW_CPU", "soc"},
    }};
    for (const auto& [marker, key] : kComponents) {
        // The marker may stand anywhere in the id, so "FW_BMC_pending" gives "bmc". An id holding
        // both "FW_ERoT" and "FW_BMC" gives "cec", the earlier row.
        if (core::contains(member_id, marker)) return std::string(key);
    }
    return std::nullopt;
}

bool is_pending_member(std::string_view member_id) {
    // Only the end counts: "FW_BMC_pending_2" is taken as running.
    return core::ends_with(member_id, "_pending");
}

Json extract_mode(const Json& payload, const ReplySource& source) {
    // An absent level becomes an empty object, so the lookup one level down needs no test of its
    // own.
    const auto object_or_empty = [&](const Json& parent, std::string_view key) {
        const auto* member = map_member(source, parent, key);
        return member ? *member : Json::object();
    };
    const auto oem = object_or_empty(payload, "Oem");
    const auto zorvex = object_or_empty(oem, "Zorvex");
    if (const auto* mode = present_member(zorvex, "Mode")) return *mode;
    const auto it = payload.find("Mode");
    // Returned without the emptiness test; read_device_mode makes it before deciding whether to go
    // on.
    return it == payload.end() ? Json() : *it;
}

ModeReading device_mode_of(const Json& raw_mode) {
    if (!raw_mode.is_string()) return {};
    const auto lowered = core::to_lower_ascii(raw_mode.get<std::string>());
    // Tested first, so a text holding both names gives "DPU".
    if (core::contains(lowered, "dpu")) return {"DPU"};
    if (core::contains(lowered, "nic")) return {"NIC"};
    return {std::nullopt, false};
}

}  // namespace kora_installer::utils::redfish
