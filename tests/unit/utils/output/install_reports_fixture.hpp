// Verified cards for the reports that follow an install: versions read before and after the install and
// their comparison with one target table.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kora_installer/utils/device/comparison_analysis.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "report_cards.hpp"

namespace kora_installer::utils::output::testing {

// Prepares cards and comparison results for tests of reports printed after an install. A test
// takes a card from upgraded_vt3, may overwrite single components with set_after, and then passes
// it to verified, which compares it with this table. The definitions are inline so that several
// test sources can include the header.
inline const firmware::TargetVersions kInstallTargets{{"SHARED_ATF", "4.10.0"},
                                                      {"SHARED_UEFI", "4.10.0-42"},
                                                      {"VT3_NIC_FW", "32.42.1000"},
                                                      {"VT3_BMC_FW", "25.04"},
                                                      {"VT3_CEC_FW", "00.02.0195"}};

// Both slots are written on each call: an omitted pending version is passed on as nullopt, not
// skipped.
inline void set_after(device::VTDevice& card, FirmwareComponent component, std::string running,
                      std::optional<std::string> pending = std::nullopt) {
    card.firmware.set_version(component, FirmwareState::POST_RUNNING, std::move(running));
    card.firmware.set_version(component, FirmwareState::POST_PENDING, std::move(pending));
}

// A VT3 card at every target after the install, its versions before it one step older.
inline std::shared_ptr<device::VTDevice> upgraded_vt3(const std::string& address, const std::string& serial) {
    auto made = card("vt3", address, serial, "VT_0000000042");
    set_running(*made, FirmwareComponent::ATF, "4.9.0");
    set_running(*made, FirmwareComponent::UEFI, "4.9.0-7");
    set_running(*made, FirmwareComponent::NIC, "32.41.1000");
    set_running(*made, FirmwareComponent::BMC, "25.01");
    set_running(*made, FirmwareComponent::CEC, "00.02.0190");
    // These five versions repeat the values of kInstallTargets. Change a target without changing
    // its line here and the card no longer counts as upgraded.
    set_after(*made, FirmwareComponent::ATF, "4.10.0");
    set_after(*made, FirmwareComponent::UEFI, "4.10.0-42");
    set_after(*made, FirmwareComponent::NIC, "32.42.1000");
    set_after(*made, FirmwareComponent::BMC, "25.04");
    set_after(*made, FirmwareComponent::CEC, "00.02.0195");
    return made;
}

inline device::DeviceComparisonResult verified(const std::shared_ptr<device::VTDevice>& card,
                                               bool runtime_mode = false) {
    // Install mode is fixed to true for these reports; callers choose just the runtime mode.
    return device::analyze_device_versions(card, kInstallTargets,
                                           {.install_mode = true, .runtime_mode = runtime_mode});
}

}  // namespace kora_installer::utils::output::testing
