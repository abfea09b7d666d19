/*
 * Checks the in-memory record of firmware versions at three levels: a single version with its
 * availability, a component with four slots chosen by state, and a manager holding the components
 * of one device type. Values go in through set_version and are read back through get_version or
 * the slot fields, without tools or files. The cases fix where an unknown key throws
 * KeyNotFoundError, where an absent component quietly reads N/A, and which slots make a change
 * pending.
 */
#include "kora_installer/utils/firmware/firmware_manager.hpp"

#include <gtest/gtest.h>

namespace kora_installer::utils::firmware {
namespace {

using device::KeyNotFoundError;

TEST(FirmwareVersion, AvailabilityAndTextForm) {
    struct Case {
        std::optional<std::string> version;
        bool available;
        const char* text;
    };
    // No value, an empty string and the exact text N/A are unavailable and print as N/A. The
    // comparison neither trims nor folds case, so n/a, a padded N/A and plain blanks count as real
    // versions and print unchanged.
    const Case cases[] = {
        {std::nullopt, false, "N/A"}, {"", false, "N/A"},
        {"N/A", false, "N/A"},        {"32.41.1000", true, "32.41.1000"},
        {"n/a", true, "n/a"},         {" N/A", true, " N/A"},
        {"  ", true, "  "},
    };
    for (const Case& c : cases) {
        const FirmwareVersion version(c.version);
        EXPECT_EQ(version.is_available, c.available) << c.text;
        EXPECT_EQ(static_cast<bool>(version), c.available) << c.text;
        EXPECT_EQ(to_string(version), c.text);
    }
    // The rule raises availability, never lowers what the builder gave.
    EXPECT_TRUE(FirmwareVersion(std::nullopt, true).is_available);
}

TEST(ComponentFirmware, SlotsAreSelectedByStateAndReplacedWhole) {
    ComponentFirmware nic(FirmwareComponent::NIC);
    nic.set_version(FirmwareState::PRE_RUNNING, "1");
    nic.set_version(FirmwareState::PRE_PENDING, "2");
    nic.set_version(FirmwareState::POST_RUNNING, "3");
    nic.set_version(FirmwareState::POST_PENDING, "4");
    // The fields are read directly because a mix-up of two slots made in both set_version and
    // get_version would cancel itself out.
    EXPECT_EQ(*nic.pre_running.version, "1");
    EXPECT_EQ(*nic.pre_pending.version, "2");
    EXPECT_EQ(*nic.post_running.version, "3");
    EXPECT_EQ(*nic.post_pending.version, "4");

    // A copy by value, so replacing the slot afterwards must leave it at 3.
    const FirmwareVersion earlier = nic.get_version(FirmwareState::POST_RUNNING);
    nic.set_version(FirmwareState::POST_RUNNING, "5");
    EXPECT_EQ(to_string(earlier), "3");
    EXPECT_EQ(to_string(nic.get_version(FirmwareState::POST_RUNNING)), "5");

    // Availability is worked out anew on each write: the slot was available with 5 and is not with
    // N/A.
    nic.set_version(FirmwareState::POST_RUNNING, "N/A");
    EXPECT_FALSE(nic.get_version(FirmwareState::POST_RUNNING).is_available);
}

TEST(ComponentFirmware, UnknownStateIsKeyNotFoundAndChangesNothing) {
    ComponentFirmware atf(FirmwareComponent::ATF);
    atf.set_version(FirmwareState::POST_PENDING, "4.9.2");
    // A value outside the enumeration reaches the failure path of the slot lookup. The write must
    // throw before it changes a slot.
    const auto bogus = static_cast<FirmwareState>(9);
    EXPECT_THROW(atf.get_version(bogus), KeyNotFoundError);
    EXPECT_THROW(atf.set_version(bogus, "x"), KeyNotFoundError);
    EXPECT_EQ(to_string(atf.post_pending), "4.9.2");
}

TEST(ComponentFirmware, PendingChangeLooksAtThePostInstallSlotsOnly) {
    struct Case {
        std::optional<std::string> post_running, post_pending, pre_running, pre_pending;
        bool pending;
    };
    // A change is pending when post_pending is available and differs from post_running. A missing
    // running version against 2.0 therefore counts, a pending N/A does not, and the last row shows
    // that 1.0 and 2.0 in the pre-install slots have no effect.
    const Case cases[] = {
        {"1.0", "1.0", std::nullopt, std::nullopt, false},
        {"1.0", "2.0", std::nullopt, std::nullopt, true},
        {std::nullopt, "2.0", std::nullopt, std::nullopt, true},
        {"1.0", std::nullopt, std::nullopt, std::nullopt, false},
        {"1.0", "N/A", std::nullopt, std::nullopt, false},
        {std::nullopt, std::nullopt, "1.0", "2.0", false},
    };
    for (const Case& c : cases) {
        ComponentFirmware record(FirmwareComponent::UEFI);
        record.set_version(FirmwareState::POST_RUNNING, c.post_running);
        record.set_version(FirmwareState::POST_PENDING, c.post_pending);
        record.set_version(FirmwareState::PRE_RUNNING, c.pre_running);
        record.set_version(FirmwareState::PRE_PENDING, c.pre_pending);
        EXPECT_EQ(record.has_pending_changes(), c.pending)
            << c.post_running.value_or("-") << " / " << c.post_pending.value_or("-");
    }
}

TEST(FirmwareManager, ComponentsTheTypeLacksReadNotAvailableAndIgnoreWrites) {
    FirmwareManager vt2(DeviceType::VT2);
    vt2.set_version(FirmwareComponent::BMC, FirmwareState::POST_RUNNING, "7.1");
    EXPECT_EQ(vt2.get_version(FirmwareComponent::BMC, FirmwareState::POST_RUNNING), "N/A");
    // An absent component is a null pointer, so callers have to test the result before using it.
    EXPECT_EQ(vt2.get_component(FirmwareComponent::BMC), nullptr);
    ASSERT_NE(vt2.get_component(FirmwareComponent::UEFI), nullptr);

    FirmwareManager vt4(DeviceType::VT4);
    const auto bogus_state = static_cast<FirmwareState>(9);
    for (FirmwareState state : device::enum_members<FirmwareState>()) {
        vt4.set_version(FirmwareComponent::ATF, state, "4.9.2");
        EXPECT_EQ(vt4.get_version(FirmwareComponent::ATF, state), "N/A");
    }
    // The component is looked up before the state. On the absent ATF even a bogus state reads N/A
    // and its write is ignored, while the same state on the existing NIC throws.
    EXPECT_EQ(vt4.get_version(FirmwareComponent::ATF, bogus_state), "N/A");
    EXPECT_NO_THROW(vt4.set_version(FirmwareComponent::ATF, bogus_state, "x"));
    EXPECT_THROW(vt4.get_version(FirmwareComponent::NIC, bogus_state), KeyNotFoundError);
    // A component value outside the enumeration is treated like one the type lacks.
    EXPECT_EQ(vt4.get_version(static_cast<FirmwareComponent>(42), FirmwareState::PRE_RUNNING), "N/A");
}

TEST(FirmwareManager, ReadsBackWhatWasWritten) {
    FirmwareManager vt3(DeviceType::VT3);
    EXPECT_EQ(vt3.get_version(FirmwareComponent::CEC, FirmwareState::PRE_RUNNING), "N/A");
    vt3.set_version(FirmwareComponent::CEC, FirmwareState::PRE_RUNNING, "4.5_n02");
    vt3.set_version(FirmwareComponent::NIC, FirmwareState::PRE_RUNNING, "n/a");
    EXPECT_EQ(vt3.get_version(FirmwareComponent::CEC, FirmwareState::PRE_RUNNING), "4.5_n02");
    EXPECT_EQ(vt3.get_version(FirmwareComponent::NIC, FirmwareState::PRE_RUNNING), "n/a");
    // Reading back does not return the stored text when it is empty; the slot becomes unavailable
    // and reads N/A, the same as one that was not written.
    vt3.set_version(FirmwareComponent::CEC, FirmwareState::PRE_RUNNING, "");
    EXPECT_EQ(vt3.get_version(FirmwareComponent::CEC, FirmwareState::PRE_RUNNING), "N/A");
}

TEST(FirmwareManager, AnyPendingChange) {
    // Fresh slots are unavailable, so no device type starts with a pending change.
    for (DeviceType type : device::enum_members<DeviceType>()) {
        EXPECT_FALSE(FirmwareManager(type).has_any_pending_changes()) << device::value(type);
    }
    FirmwareManager vt3(DeviceType::VT3);
    // One component is enough, and it needs no known running version.
    vt3.set_version(FirmwareComponent::CEC, FirmwareState::POST_PENDING, "4.6");
    EXPECT_TRUE(vt3.has_any_pending_changes());

    FirmwareManager vt4(DeviceType::VT4);
    // The write to the absent ATF is dropped and cannot make the manager pending; the NIC going
    // from 32.1 to 32.2 does.
    vt4.set_version(FirmwareComponent::ATF, FirmwareState::POST_PENDING, "4.9.2");
    EXPECT_FALSE(vt4.has_any_pending_changes());
    vt4.set_version(FirmwareComponent::NIC, FirmwareState::POST_RUNNING, "32.1");
    vt4.set_version(FirmwareComponent::NIC, FirmwareState::POST_PENDING, "32.2");
    EXPECT_TRUE(vt4.has_any_pending_changes());
}

TEST(FirmwareManager, TextFormListsTheComponentsInOrder) {
    // The text follows the look of Python's enum and list representations, and the comparison is
    // exact, so the order of the components is part of the contract.
    EXPECT_EQ(to_string(FirmwareManager(DeviceType::VT4)),
              "FirmwareManager(device_type=DeviceType.VT4, components=[<FirmwareComponent.NIC: 'nic'>])");
    EXPECT_EQ(to_string(FirmwareManager(DeviceType::VT3)),
              "FirmwareManager(device_type=DeviceType.VT3, components=[<FirmwareComponent.ATF: 'atf'>, "
              "<FirmwareComponent.UEFI: 'uefi'>, <FirmwareComponent.NIC: 'nic'>, <FirmwareComponent.BMC: "
              "'bmc'>, <FirmwareComponent.CEC: 'cec'>])");
}

TEST(FirmwareManager, UnlistedTypeFailsConstruction) {
    // An unknown type is refused at construction, so no manager can exist without a known set of
    // components.
    EXPECT_THROW(FirmwareManager(static_cast<DeviceType>(42)), KeyNotFoundError);
}

}  // namespace
}  // namespace kora_installer::utils::firmware
