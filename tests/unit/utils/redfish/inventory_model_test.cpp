/*
 * Feeds literal ids and JSON texts to the functions that interpret a BMC's inventory, with no
 * client or mock involved. The tests share no state and run through small tables, streaming the
 * input into the failure message so that a failing row names itself. Device mode takes two steps:
 * extract_mode picks a JSON value out of a body, and device_mode_of turns that value into a mode.
 */
#include "kora_installer/utils/redfish/inventory_model.hpp"

#include <gtest/gtest.h>

#include "kora_installer/utils/redfish/exceptions.hpp"

namespace kora_installer::utils::redfish {
namespace {

// The id is the last path segment once trailing slashes are dropped; a bare id passes unchanged,
// and an address of slashes alone gives an empty id.
TEST(InventoryModel, IdsFromAddresses) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/redfish/v1/Systems/Ventaro_0", "Ventaro_0"},
        {"/redfish/v1/Systems/Ventaro_0///", "Ventaro_0"},
        {"Ventaro_0", "Ventaro_0"},
        {"///", ""},
        {"", ""},
    };
    for (const auto& [address, id] : cases) EXPECT_EQ(id_from_odata(address), id) << address;
}

TEST(InventoryModel, FirmwareComponents) {
    // ERoT outranks the rest of the name: "Ventaro_FW_ERoT_FW_BMC_pending" is "cec", not "bmc".
    // Case matters too, so "_Pending" isn't a pending member and "fw_bmc" has no component.
    const std::vector<std::tuple<std::string, std::optional<std::string>, bool>> cases = {
        {"Ventaro_FW_ERoT", "cec", false},       {"Ventaro_FW_ERoT_FW_BMC_pending", "cec", true},
        {"Ventaro_FW_BMC_pending", "bmc", true}, {"Ventaro_FW_NIC_Pending", "nic", false},
        {"Ventaro_FW_CPU_0", "soc", false},      {"Ventaro_OS_Image_ARM", std::nullopt, false},
        {"fw_bmc", std::nullopt, false},
    };
    for (const auto& [id, component, pending] : cases) {
        EXPECT_EQ(fw_component_of(id), component) << id;
        EXPECT_EQ(is_pending_member(id), pending) << id;
    }
    const auto empty = empty_fw_versions();
    std::vector<std::string> keys;
    for (const auto& [key, slots] : empty) {
        keys.push_back(key);
        EXPECT_EQ(slots, FwSlots{});
    }
    // This order isn't alphabetical, so the container must keep insertion order.
    EXPECT_EQ(keys, (std::vector<std::string>{"bmc", "nic", "cec", "soc"}));
}

TEST(InventoryModel, EmptinessRule) {
    // Zero and false count as empty just as null does, while a blank string or a list holding a
    // zero doesn't.
    for (const auto* empty : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"})
        EXPECT_TRUE(is_empty_json(Json::parse(empty))) << empty;
    for (const auto* present : {"true", "1", "-0.5", "\" \"", "[0]", "{\"a\": null}"})
        EXPECT_FALSE(is_empty_json(Json::parse(present))) << present;
    EXPECT_EQ(value_text(Json::parse("\"x\"")), "x");
    EXPECT_EQ(value_text(Json::parse("12")), "12");
}

TEST(InventoryModel, DeviceMode) {
    struct Case {
        const char* payload;
        const char* raw;  // the JSON text of what extract_mode finds
        std::optional<std::string> mode;
        bool recognized;
    };
    // The OEM mode wins unless it is empty, and DPU wins when a string names both. A non-string
    // gives no mode but still counts as recognized; "Separated" doesn't.
    const std::vector<Case> cases = {
        {R"({"Oem": {"Zorvex": {"Mode": "DpuMode"}}, "Mode": "NicMode"})", R"("DpuMode")", "DPU", true},
        {R"({"Oem": {"Zorvex": {"Mode": ""}}, "Mode": "NicMode"})", R"("NicMode")", "NIC", true},
        {R"({"Oem": {}, "Mode": "nic-and-DPU"})", R"("nic-and-DPU")", "DPU", true},
        {R"({"Mode": "Separated"})", R"("Separated")", std::nullopt, false},
        {R"({"Mode": 3})", "3", std::nullopt, true},
        {R"({"Mode": {"a": 1}})", R"({"a": 1})", std::nullopt, true},
        {R"({"Oem": null})", "null", std::nullopt, true},
    };
    for (const auto& c : cases) {
        const auto raw = extract_mode(Json::parse(c.payload), {"GET", "/s"});
        EXPECT_EQ(raw, Json::parse(c.raw)) << c.payload;
        const auto reading = device_mode_of(raw);
        EXPECT_EQ(reading.mode, c.mode) << c.payload;
        EXPECT_EQ(reading.recognized, c.recognized) << c.payload;
    }
    // An "Oem" that is a string, not an object or null, is refused.
    EXPECT_THROW(extract_mode(Json::parse(R"({"Oem": "Zorvex"})"), {"GET", "/s"}), RedfishResponseError);
}

}  // namespace
}  // namespace kora_installer::utils::redfish
