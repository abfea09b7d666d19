/*
 * Checks the device object that holds a card's identity, configuration, status and firmware
 * record. Setters take plain text and turn it into enum members, refusing unknown words without
 * changing what was stored. Status keeps a current state next to separate flags, and the two can
 * disagree. Version names of the older form, such as pre_install_atf_running_version, are answered
 * from stored text first and from the firmware record otherwise.
 */
#include "kora_installer/utils/device/vt_device.hpp"

#include <gtest/gtest.h>

#include <set>

namespace kora_installer::utils::device {
namespace {

using firmware::FirmwareManager;

TEST(VTDevice, NewCardHasOnlyItsIdentity) {
    const VTDevice card("0000:03:00.0", "vt3");
    EXPECT_EQ(card.vt_pci_address(), "0000:03:00.0");
    EXPECT_EQ(card.vt_type(), "vt3");
    EXPECT_EQ(card.device_type(), DeviceType::VT3);
    EXPECT_EQ(card.mode(), std::nullopt);
    EXPECT_EQ(card.nic_fw_privileged_state(), std::nullopt);
    EXPECT_EQ(card.psid(), std::nullopt);
    EXPECT_EQ(card.pdt_address(), std::nullopt);
    EXPECT_FALSE(card.running_dual_fw());
    EXPECT_FALSE(card.hw_3p_switch_faulty());
    EXPECT_EQ(card.status.state, DeviceState::UNKNOWN);
    EXPECT_TRUE(card.ignis_dict.empty());
    EXPECT_EQ(card.firmware.device_type(), DeviceType::VT3);
    // Comparing the texts covers all that the record prints, without listing its slots here.
    EXPECT_EQ(to_string(card.firmware), to_string(FirmwareManager(DeviceType::VT3)));
}

// Neither letter case nor surrounding space is forgiven, and the constructor throws, so no card of
// unknown type comes into being.
TEST(VTDevice, TypeTextMustBeExact) {
    for (const char* text : {"VT3", "vt5", "", " vt3"}) {
        EXPECT_THROW(VTDevice("0000:03:00.0", text), InvalidEnumValue) << text;
    }
}

// An empty mode text clears the mode instead of being refused, and a card without a mode is not in
// NIC mode. The privileged state is cleared with nullopt. Conversion has to succeed before the
// assignment, or a refused text would lose the old value.
TEST(VTDevice, ModeAndPrivilegedStateConvertToMembers) {
    VTDevice card("0000:03:00.0", "vt3");
    card.set_mode("NIC");
    EXPECT_EQ(card.mode(), "NIC");
    EXPECT_EQ(card.configuration.mode, DeviceMode::NIC);
    EXPECT_TRUE(card.configuration.is_in_nic_mode());
    EXPECT_FALSE(card.configuration.is_in_dpu_mode());
    EXPECT_THROW(card.set_mode("nic"), InvalidEnumValue);
    EXPECT_EQ(card.mode(), "NIC") << "a refused text keeps the mode";
    card.set_mode("");
    EXPECT_EQ(card.configuration.mode, std::nullopt);
    EXPECT_FALSE(card.configuration.is_in_nic_mode());

    card.set_nic_fw_privileged_state("DISABLED");
    EXPECT_EQ(card.configuration.privileged_state, PrivilegedState::DISABLED);
    EXPECT_THROW(card.set_nic_fw_privileged_state("enabled"), InvalidEnumValue);
    EXPECT_EQ(card.nic_fw_privileged_state(), "DISABLED");
    card.set_nic_fw_privileged_state(std::nullopt);
    EXPECT_EQ(card.configuration.privileged_state, std::nullopt);
}

// Setting a flag also moves the state, even out of failed, but clearing the ready flag does not
// move it back. Later states leave the flags alone: after set_failed the card is failed while
// upgrade_completed and dpu_ready still read true. Callers must therefore choose between asking
// for the state and asking for the flag.
TEST(VTDevice, StatusFlagsAndTransitions) {
    VTDevice card("0000:03:00.0", "vt2");
    card.status.set_failed();
    card.set_dpu_ready(true);
    EXPECT_TRUE(card.is_ready());
    EXPECT_TRUE(card.dpu_ready());
    card.set_dpu_ready(false);
    EXPECT_TRUE(card.is_ready()) << "clearing the flag leaves the state";
    EXPECT_FALSE(card.dpu_ready());

    card.set_dpu_ready(true);
    card.set_upgrade_completed(true);
    EXPECT_EQ(card.status.state, DeviceState::UPGRADE_COMPLETED);
    EXPECT_TRUE(card.dpu_ready()) << "completing keeps the ready flag";
    card.status.set_failed();
    EXPECT_TRUE(card.is_failed());
    EXPECT_TRUE(card.upgrade_completed());
    EXPECT_TRUE(card.dpu_ready());
    card.status.set_upgrading();
    EXPECT_TRUE(card.is_upgrading());
}

// A new card has nothing pending; a post-install pending version 2.0 beside a running 1.0 makes
// the answer true.
TEST(VTDevice, PendingFirmwareIsTheRecordsAnswer) {
    VTDevice card("0000:03:00.0", "vt3");
    EXPECT_FALSE(card.has_pending_firmware());
    card.firmware.set_version(FirmwareComponent::BMC, FirmwareState::POST_RUNNING, "1.0");
    card.firmware.set_version(FirmwareComponent::BMC, FirmwareState::POST_PENDING, "2.0");
    EXPECT_TRUE(card.has_pending_firmware());
}

// A name is read as prefix, component, state and the ending "_version", which together pick one
// slot: post_install_nic_fw_pending_version leads to NIC and POST_PENDING. The BMC slots are left
// empty on purpose, to show that a valid name without a version reads "N/A".
TEST(VTDevice, LegacyVersionNamesReadTheFirmwareSlots) {
    VTDevice card("0000:03:00.0", "vt3");
    const struct {
        FirmwareComponent component;
        FirmwareState state;
        const char* version;
    } stored[] = {
        {FirmwareComponent::ATF, FirmwareState::PRE_RUNNING, "4.9.0"},
        {FirmwareComponent::UEFI, FirmwareState::PRE_PENDING, "4.9.1"},
        {FirmwareComponent::NIC, FirmwareState::PRE_RUNNING, "32.41.1000"},
        {FirmwareComponent::NIC, FirmwareState::POST_PENDING, "32.42.1000"},
        {FirmwareComponent::CEC, FirmwareState::POST_RUNNING, "00.02.0195"},
    };
    for (const auto& s : stored) card.firmware.set_version(s.component, s.state, s.version);

    // nullopt means the prefix and ending fit but the words between them name no slot. Those words
    // must be exactly a component and a state, so "x", an empty word or a second "Version" is one
    // too many. "nic_fw" is accepted as a pair for NIC, but "NIC_FW" is not and leaves three
    // words.
    const struct {
        const char* name;
        std::optional<std::string> answer;
    } cases[] = {
        {"pre_install_atf_running_version", "4.9.0"},
        {"pre_install_ATF_running_version", "4.9.0"},  // component and state words are case-blind
        {"pre_install_atf_RUNNING_version", "4.9.0"},
        {"pre_install_uefi_pending_version", "4.9.1"},
        {"pre_install_nic_fw_running_version", "32.41.1000"},
        {"pre_install_nic_running_version", "32.41.1000"},
        {"post_install_nic_fw_pending_version", "32.42.1000"},
        {"post_install_cec_running_version", "00.02.0195"},
        {"post_install_bmc_running_version", "N/A"},
        {"pre_install_NIC_FW_running_version", std::nullopt},  // the NIC word pair is exact
        {"pre_install_atf_version", std::nullopt},
        {"pre_install_atf_latest_version", std::nullopt},
        {"post_install_foo_running_version", std::nullopt},
        {"pre_install_nic_fw_running_x_version", std::nullopt},
        {"pre_install__atf_running_version", std::nullopt},  // an empty word is kept
        {"pre_install_atf_running_Version_version", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(card.get_legacy_value(c.name), c.answer) << c.name;
}

// Goes through all 24 names on two card types: 2 prefixes, 6 component words (NIC has two) and 2
// states. An answer of nullopt would mean that a valid name was not understood.
TEST(VTDevice, EveryLegacyNameOfACardWithoutVersionsReadsNotAvailable) {
    const VTDevice vt3("0000:03:00.0", "vt3");
    const VTDevice vt4("0000:05:00.0", "vt4");
    for (const char* prefix : {"pre_install_", "post_install_"}) {
        for (const char* component : {"atf", "uefi", "nic_fw", "nic", "bmc", "cec"}) {
            for (const char* state : {"running", "pending"}) {
                const std::string name = std::string(prefix) + component + "_" + state + "_version";
                EXPECT_EQ(vt3.get_legacy_value(name), "N/A") << name;
                EXPECT_EQ(vt4.get_legacy_value(name), "N/A") << name;
            }
        }
    }
}

// These names lack the exact prefix or the "_version" ending, so they are no version names at all
// and throw, unlike a malformed version name, which gives nullopt. The prefix is case-sensitive,
// though the component and state words are not.
TEST(VTDevice, OtherNamesAreMissingMembers) {
    const VTDevice card("0000:03:00.0", "vt3");
    for (const char* name :
         {"pre_install_atf_running", "running_version", "Pre_install_atf_running_version", "foo_bar"}) {
        // A try block rather than EXPECT_THROW, because the message is checked too; ADD_FAILURE
        // reports a call that returns.
        try {
            card.get_legacy_value(name);
            ADD_FAILURE() << name;
        } catch (const MissingMemberError& error) {
            EXPECT_EQ(error.what(), "'VTDevice' object has no attribute '" + std::string(name) + "'");
        }
    }
}

// Stored text hides the record's version without changing it: the name reads 24.10 while the slot
// keeps 24.04. Any name can be stored, even "anything", which has neither the prefix nor the
// ending and would otherwise throw.
TEST(VTDevice, StoredTextAnswersBeforeTheRecord) {
    VTDevice card("0000:03:00.0", "vt3");
    card.firmware.set_version(FirmwareComponent::BMC, FirmwareState::POST_RUNNING, "24.04");
    card.set_legacy_value("post_install_bmc_running_version", "24.10");
    EXPECT_EQ(card.get_legacy_value("post_install_bmc_running_version"), "24.10");
    EXPECT_EQ(card.firmware.get_version(FirmwareComponent::BMC, FirmwareState::POST_RUNNING), "24.04");
    card.set_legacy_value("post_install_bmc_running_version", "24.11");
    EXPECT_EQ(card.get_legacy_value("post_install_bmc_running_version"), "24.11");
    card.set_legacy_value("anything", "x");
    EXPECT_EQ(card.get_legacy_value("anything"), "x");
}

// An unset mode prints as a bare None, but an unset PSID prints as 'None' inside its quotes. The
// short form leaves the PSID out. These are compared as whole strings, so a change in spacing or
// field order fails the test.
TEST(VTDevice, TextForms) {
    VTDevice card("0000:03:00.0", "vt3");
    EXPECT_EQ(to_string(card.identification), "VT3@0000:03:00.0");
    EXPECT_EQ(to_string(card), "VTDevice(VT3@0000:03:00.0, mode=None, state=DeviceState.UNKNOWN)");
    EXPECT_EQ(to_detailed_string(card),
              "VTDevice(pci_address='0000:03:00.0', device_type=DeviceType.VT3, psid='None', mode=None, "
              "state=DeviceState.UNKNOWN)");
    card.set_mode("DPU");
    card.set_psid("VT_0000000042");
    card.set_dpu_ready(true);
    EXPECT_EQ(to_string(card), "VTDevice(VT3@0000:03:00.0, mode=DeviceMode.DPU, state=DeviceState.READY)");
    EXPECT_EQ(to_detailed_string(card),
              "VTDevice(pci_address='0000:03:00.0', device_type=DeviceType.VT3, psid='VT_0000000042', "
              "mode=DeviceMode.DPU, state=DeviceState.READY)");
}

// The set is keyed by pointer, so equal address and type do not merge the two objects. Code that
// groups cards this way has to pass the same object around, not a rebuilt one.
TEST(VTDevice, CardsAreKeyedByIdentity) {
    const VTDeviceList cards{std::make_shared<VTDevice>("0000:03:00.0", "vt3"),
                             std::make_shared<VTDevice>("0000:03:00.0", "vt3")};
    const std::set<const VTDevice*> keys{cards[0].get(), cards[1].get()};
    EXPECT_EQ(keys.size(), 2u) << "two cards with the same address are two cards";
}

}  // namespace
}  // namespace kora_installer::utils::device
