/*
 * Pins down the fixed tables and the enum helpers that turn device types, modes, states and
 * firmware components into text and back. The tests call the functions directly and share no
 * state. They separate two kinds of miss: some lookups answer nullopt or false, while others
 * throw.
 */
#include "kora_installer/utils/device/device_types.hpp"

#include <gtest/gtest.h>

#include <array>

namespace kora_installer::utils::device {
namespace {

TEST(DeviceTypes, TargetKeysPerComponentAndType) {
    struct Case {
        FirmwareComponent component;
        DeviceType type;
        const char* key;
    };
    // ATF has one key for both VT2 and VT3, while NIC, BMC and CEC keys carry the generation in
    // front. A key existing here does not mean the component is supported on that generation.
    const Case cases[] = {
        {FirmwareComponent::ATF, DeviceType::VT2, "SHARED_ATF"},
        {FirmwareComponent::ATF, DeviceType::VT3, "SHARED_ATF"},
        {FirmwareComponent::UEFI, DeviceType::VT3, "SHARED_UEFI"},
        {FirmwareComponent::NIC, DeviceType::VT2, "VT2_NIC_FW"},
        {FirmwareComponent::NIC, DeviceType::VT4, "VT4_NIC_FW"},
        {FirmwareComponent::BMC, DeviceType::VT2, "VT2_BMC_FW"},
        {FirmwareComponent::CEC, DeviceType::VT3, "VT3_CEC_FW"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(get_target_fw_key(c.component, c.type), c.key)
            << debug_form(c.component) << debug_form(c.type);
    }
}

TEST(DeviceTypes, UnmappedPairHasNoKey) {
    // NIC is left out because VT4 does have a key for it. The other components yield nullopt for
    // VT4 rather than an exception.
    for (FirmwareComponent component :
         {FirmwareComponent::ATF, FirmwareComponent::UEFI, FirmwareComponent::BMC, FirmwareComponent::CEC}) {
        EXPECT_EQ(get_target_fw_key(component, DeviceType::VT4), std::nullopt) << debug_form(component);
    }
}

TEST(DeviceTypes, SupportedComponentsAreTheGenerationsOwn) {
    EXPECT_EQ(SUPPORTED_COMPONENTS.at(DeviceType::VT2),
              (ComponentList{FirmwareComponent::ATF, FirmwareComponent::UEFI, FirmwareComponent::NIC}));
    EXPECT_EQ(SUPPORTED_COMPONENTS.at(DeviceType::VT4), ComponentList{FirmwareComponent::NIC});
    // VT3 supports each member of the enum, so a component added to the enum but not to VT3's list
    // makes this loop fail.
    for (FirmwareComponent component : enum_members<FirmwareComponent>()) {
        EXPECT_TRUE(is_component_supported(component, DeviceType::VT3));
    }
    EXPECT_TRUE(is_component_supported(FirmwareComponent::NIC, DeviceType::VT4));
    EXPECT_FALSE(is_component_supported(FirmwareComponent::ATF, DeviceType::VT4));
    // Mapped for a target key, yet not a VT2 component.
    EXPECT_FALSE(is_component_supported(FirmwareComponent::BMC, DeviceType::VT2));
    // An unknown component is merely absent from the type's list and gives false. An unknown type
    // has no list to search, so it throws.
    EXPECT_FALSE(is_component_supported(static_cast<FirmwareComponent>(42), DeviceType::VT3));
    EXPECT_THROW(is_component_supported(FirmwareComponent::NIC, static_cast<DeviceType>(42)),
                 KeyNotFoundError);
}

TEST(DeviceTypes, LookupByValueIsExactAndCaseSensitive) {
    // The lookup goes by an enumerator's value, not its name: "vt4" is found while "VT4" throws.
    // DeviceMode has upper-case values, so there it is "dpu" that fails.
    EXPECT_EQ(from_value<DeviceType>("vt4"), DeviceType::VT4);
    EXPECT_EQ(from_value<DeviceMode>("DPU"), DeviceMode::DPU);
    EXPECT_EQ(from_value<InstallationPhase>("console_fallback"), InstallationPhase::CONSOLE_FALLBACK);
    EXPECT_EQ(from_value<DeviceState>(6), DeviceState::FAILED);
    EXPECT_THROW(from_value<DeviceType>("VT4"), InvalidEnumValue);
    EXPECT_THROW(from_value<DeviceMode>("dpu"), InvalidEnumValue);
    // The trailing blank is enough to miss, as text is not trimmed before the lookup.
    EXPECT_THROW(from_value<FirmwareState>("post_pending "), InvalidEnumValue);
    // DeviceState values start at 1, so 0 matches no state.
    EXPECT_THROW(from_value<DeviceState>(0), InvalidEnumValue);
    // The same call is already required to throw above; this block looks at the message, which
    // quotes the rejected text and names the enum.
    try {
        from_value<DeviceType>("VT4");
    } catch (const InvalidEnumValue& error) {
        EXPECT_STREQ(error.what(), "'VT4' is not a valid DeviceType");
    }
}

TEST(DeviceTypes, TextForms) {
    EXPECT_EQ(value(DeviceType::VT2), "vt2");
    EXPECT_EQ(name(FirmwareState::POST_PENDING), "POST_PENDING");
    EXPECT_EQ(value(FirmwareState::POST_PENDING), "post_pending");
    EXPECT_EQ(qualified_name(DeviceMode::DPU), "DeviceMode.DPU");
    // The debug form puts quotes around a text value and none around a number.
    EXPECT_EQ(debug_form(FirmwareComponent::NIC), "<FirmwareComponent.NIC: 'nic'>");
    EXPECT_EQ(debug_form(DeviceState::READY), "<DeviceState.READY: 3>");
    EXPECT_EQ(value(PrivilegedState::DISABLED), "DISABLED");
    EXPECT_EQ(qualified_name(InstallationPhase::UNKNOWN), "InstallationPhase.UNKNOWN");
}

TEST(DeviceTypes, DeviceStateNumbersRunInDeclarationOrder) {
    int expected = 1;
    // The states must number 1, 2, 3 and so on without gaps. A state inserted before FAILED would
    // move it away from the 6 that the lookup test expects.
    for (DeviceState state : enum_members<DeviceState>()) EXPECT_EQ(value(state), expected++);
    EXPECT_EQ(enum_members<DeviceState>().front(), DeviceState::UNKNOWN);
    EXPECT_EQ(enum_members<DeviceState>().back(), DeviceState::FAILED);
}

TEST(DeviceTypes, TextMapsUseLowerCaseKeys) {
    // The maps are keyed in lower case even where the enum's own value is upper case: "nic" finds
    // the mode whose value is "NIC", while "NIC" itself is not a key. Text therefore has to be
    // lowered before it is looked up here.
    EXPECT_EQ(DEVICE_TYPE_MAP.at("vt4"), DeviceType::VT4);
    EXPECT_FALSE(DEVICE_TYPE_MAP.contains("VT4"));
    EXPECT_EQ(DEVICE_TYPE_MAP.size(), 3u);
    EXPECT_EQ(DEVICE_MODE_MAP.at("dpu"), DeviceMode::DPU);
    EXPECT_EQ(value(DEVICE_MODE_MAP.at("nic")), "NIC");
    EXPECT_FALSE(DEVICE_MODE_MAP.contains("NIC"));
}

}  // namespace
}  // namespace kora_installer::utils::device
