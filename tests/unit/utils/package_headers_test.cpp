// The package headers bring in the names their users take from them. A using-declaration compiles only
// for a name its header declares, so each one below checks that name at build time.
#include <gtest/gtest.h>

#include <type_traits>

#include "kora_installer/utils.hpp"
#include "kora_installer/utils/core.hpp"
#include "kora_installer/utils/device.hpp"
#include "kora_installer/utils/firmware.hpp"
#include "kora_installer/utils/infrastructure.hpp"
#include "kora_installer/utils/installation.hpp"
#include "kora_installer/utils/output.hpp"
#include "kora_installer/utils/redfish.hpp"

namespace kora_installer::utils {
namespace {

// Takes a few values through each package header and compares them with literals, so changing one
// of these constants also means changing this test.
TEST(PackageHeaders, ExposeTheSharedNames) {
    EXPECT_EQ(core::VTB_INSTALL_PATH, "/usr/sbin/vtb-install");
    EXPECT_EQ(core::CONST_SEPERATOR_LENGTH, 80);
    // An absent value is shown as the text "N/A" and not as an empty string.
    EXPECT_EQ(core::format_value(std::nullopt), "N/A");
    EXPECT_EQ(infrastructure::BASE_LOG_DIR, "/var/log/kora_installer_logs");
    EXPECT_EQ(firmware::NIC_FW_COMPONENT_ID, 1);
    // The device is built from the short name "vt2" and must report the type the map holds for it.
    // The lookup uses at(), so a missing entry throws and fails the test instead of adding an
    // empty entry.
    EXPECT_EQ(device::VTDevice("0000:03:00.0", "vt2").device_type(), device::DEVICE_TYPE_MAP.at("vt2"));
}

// The type relations are settled when the test is compiled, while the default values are checked
// when it runs.
TEST(PackageHeaders, RedfishExposesTheOutOfBandNames) {
    // The base comes first and the derived type second. This is the relation that a handler for
    // the general HTTP error relies on to receive authentication errors as well.
    static_assert(std::is_base_of_v<redfish::RedfishHTTPError, redfish::AuthenticationError>);
    static_assert(std::is_base_of_v<redfish::RedfishError, redfish::InsertMediaNotConfirmed>);
    // Pins the exact signature: one client by non-const reference in, an Inventory by value out. A
    // second overload would make the address ambiguous and stop the build, even if the first one
    // were unchanged.
    static_assert(
        std::is_same_v<decltype(&redfish::discover), redfish::Inventory (*)(redfish::RedfishClient&)>);
    // Each configuration is created with empty braces, so these are the values a caller gets when
    // setting nothing.
    EXPECT_EQ(redfish::BMCConnectionConfig{}.port, 443);
    EXPECT_EQ(redfish::ISOConfig{}.eject_after, "osrunning-stable");
    EXPECT_EQ(redfish::PLDMConfig{}.task_timeout_s, 3600);
}

// Every name the core and firmware packages list, through their one include each.
TEST(PackageHeaders, CoreAndFirmwareOfferTheirListedNames) {
    // Using the timeouts in a static_assert requires them to be compile-time constants, so turning
    // one into a run-time setting would break the build here. A zero or negative value is refused
    // as well.
    static_assert(core::DEFAULT_TIMEOUT > 0 && core::TIME_FOR_DEVICE_TO_BOOT > 0 &&
                  core::BUNDLE_INSTALL_TIMEOUT > 0 && core::CONSOLE_READ_TIMEOUT > 0);
    // Both pattern lists must be constant expressions too, and neither may be empty.
    static_assert(!core::HW_3P_SWITCH_FAULT_PATTERNS.empty() && !core::HW_3P_SWITCH_LOG_PATTERNS.empty());
    using core::get_pdt_version;
    using core::get_runtime_version;
    using core::get_tbus_version;
    using core::has_limited_misoc_support;
    using core::is_version_match;
    using core::run_command;
    // is_class_v checks only what kind of type a name stands for and accepts one that is merely
    // declared. These lines catch a missing name or one that became an enum, but say nothing about
    // how the class is built or used.
    static_assert(std::is_class_v<firmware::FirmwareVersion> &&
                  std::is_class_v<firmware::ComponentFirmware> && std::is_class_v<firmware::FirmwareManager>);
    // Comparing addresses shows that both names reach one object. Two equal copies would pass a
    // comparison of values, yet versions stored through one name would not be seen through the
    // other.
    EXPECT_EQ(&firmware::TARGET_FW_VERSIONS, &utils::TARGET_FW_VERSIONS);
    using firmware::clear_target_fw_versions;
    using firmware::extract_firmware_versions_from_bundle;
    using firmware::extract_nic_fw_from_pldm;
    using firmware::get_target_fw_versions;
}

// What the installation package publishes, through its one include.
TEST(PackageHeaders, InstallationPublishesItsNames) {
    using installation::activate_device;
    using installation::activation_only_orchestration;
    using installation::check_vtb_install_log_for_ready_status;
    using installation::display_activation_results;
    using installation::extract_and_set_bmc_version;
    using installation::flash_tbus_misc;
    using installation::generate_device_cfg;
    using installation::install_bundle_orchestration;
    using installation::install_vtb;
    using installation::verify_device;
    using installation::verify_post_installation_versions;
}

// The Redfish package's error tree, records, client and inventory walk, through its one include.
TEST(PackageHeaders, RedfishOffersItsListedNames) {
    // Unlike is_class_v, is_base_of_v needs the full definition of the derived class, so a forward
    // declaration in the header would not be enough. Each of these errors must stay below
    // RedfishError, which lets a caller treat them as one family.
    static_assert(std::is_base_of_v<redfish::RedfishError, redfish::RedfishConnectionError> &&
                  std::is_base_of_v<redfish::RedfishError, redfish::RedfishHTTPError> &&
                  std::is_base_of_v<redfish::RedfishError, redfish::TaskFailed> &&
                  std::is_base_of_v<redfish::RedfishError, redfish::TaskTimeout> &&
                  std::is_base_of_v<redfish::RedfishError, redfish::PLDMStagingIncomplete> &&
                  std::is_base_of_v<redfish::RedfishError, redfish::UpdateServiceBusy> &&
                  std::is_base_of_v<redfish::RedfishError, redfish::InventoryError> &&
                  std::is_base_of_v<redfish::RedfishError, redfish::VersionGateError> &&
                  std::is_base_of_v<redfish::RedfishError, redfish::IPMIError> &&
                  std::is_base_of_v<redfish::RedfishError, redfish::InsertMediaError> &&
                  std::is_base_of_v<redfish::RedfishError, redfish::PreflightError>);
    // A second level of the tree: these four derive from PreflightError, which the assertion above
    // places under RedfishError, so they belong to both families. Moving one directly below
    // RedfishError would fail here.
    static_assert(std::is_base_of_v<redfish::PreflightError, redfish::FileTooLargeError> &&
                  std::is_base_of_v<redfish::PreflightError, redfish::CIDATALabelMissingError> &&
                  std::is_base_of_v<redfish::PreflightError, redfish::RemoteHeadUnreachableError> &&
                  std::is_base_of_v<redfish::PreflightError, redfish::LocalIsoMissingError>);
    // The client and the inventory are checked by kind only; the signature of discover, tested
    // earlier, ties the two together.
    static_assert(std::is_class_v<redfish::RedfishClient> && std::is_class_v<redfish::Inventory>);
    using redfish::read_pldm_targets;
    using redfish::redfish_discover_orchestration;
    using redfish::redfish_iso_orchestration;
    using redfish::redfish_pldm_orchestration;
}

// Every name the infrastructure package lists, through its one include.
TEST(PackageHeaders, InfrastructureOffersItsListedNames) {
    // The two loggers are types, so they are checked by kind, while the functions below need no
    // more than a using-declaration, which does not call them. Nothing is logged, restarted or
    // configured by this test.
    static_assert(std::is_class_v<infrastructure::MiscLogger>);
    static_assert(std::is_class_v<infrastructure::CustomLogger>);
    using infrastructure::detect_package_manager;
    using infrastructure::get_bmc_log_dir;
    using infrastructure::get_kora_host_packages;
    using infrastructure::get_log_dir;
    using infrastructure::get_pci_pdt_map;
    using infrastructure::restart_tbus_service;
    using infrastructure::set_tbus_force_mode;
    using infrastructure::setup_logging;
    using infrastructure::start_kvl_tool;
}

// Every name the device package lists, through its one include.
TEST(PackageHeaders, DeviceOffersItsListedNames) {
    // is_enum_v holds for scoped and unscoped enums alike, so changing one into the other would
    // pass here. Replacing an enum with a class or a plain integer would not.
    static_assert(std::is_enum_v<device::DeviceType> && std::is_enum_v<device::DeviceMode> &&
                  std::is_enum_v<device::DeviceState> && std::is_enum_v<device::FirmwareComponent> &&
                  std::is_enum_v<device::FirmwareState> && std::is_enum_v<device::PrivilegedState> &&
                  std::is_enum_v<device::InstallationPhase> && std::is_enum_v<device::ComponentState>);
    // No device is created or read: the assertion looks only at the types, so the test needs no
    // hardware.
    static_assert(
        std::is_class_v<device::DeviceIdentification> && std::is_class_v<device::DeviceConfiguration> &&
        std::is_class_v<device::DeviceStatus> && std::is_class_v<device::DeviceDiscovery> &&
        std::is_class_v<device::DevicePropertiesManager> && std::is_class_v<device::FirmwareOperations> &&
        std::is_class_v<device::DeviceStateManager> && std::is_class_v<device::DeviceValidator> &&
        std::is_class_v<device::DeviceFilter> && std::is_class_v<device::RegisterOperations> &&
        std::is_class_v<device::ComponentComparisonRecord> &&
        std::is_class_v<device::DeviceComparisonResult>);
    // A run-time check, which works whether or not the map is a compile-time constant. It also
    // makes the test use the map's definition, so a declaration without one would fail to link.
    EXPECT_FALSE(device::DEVICE_MODE_MAP.empty());
    using device::analyze_device_versions;
    using device::build_comparison_summary;
    using device::check_3p_switch_hw_fault_from_logs;
    using device::compose_install_3ps_exit_code;
    using device::determine_exit_code;
    using device::handle_3p_switch_case;
    using device::setup_device_properties;
}

// Every public report and document of the output package, through its one include.
TEST(PackageHeaders, OutputOffersItsPublicNames) {
    // The display manager is the one class checked here; the reports and exports below are
    // functions, and naming them prints and writes nothing.
    static_assert(std::is_class_v<output::DeviceDisplayManager>);
    // Only emptiness is checked, so adding or renaming a component's display name does not touch
    // this test.
    EXPECT_FALSE(output::COMPONENT_DISPLAY_NAMES.empty());
    using output::display_firmware_comparison;
    using output::display_firmware_comparison_summary;
    using output::display_hw_fault_warning;
    using output::display_kora_host_info;
    using output::display_kora_information;
    using output::display_nic_fw_update_summary;
    using output::display_nic_fw_update_verification;
    using output::display_running_firmware_info;
    using output::display_target_image_firmware_versions;
    using output::display_verification_results;
    using output::display_verification_summary;
    using output::display_vt_device_basic_info;
    using output::display_vt_device_full_info;
    using output::display_vt_device_info_for_activation;
    using output::export_firmware_comparison_to_yaml;
    using output::export_kora_host_info_to_yaml;
    using output::export_kora_information_to_yaml;
    using output::export_results_to_yaml;
    using output::export_running_fw_to_yaml;
    using output::export_target_fw_to_yaml;
    using output::get_formatted_versions;
}

// The utilities package names each working name as utils::NAME, and a name is the module's own object.
TEST(PackageHeaders, UtilitiesReachEveryWorkingNameAsItsOwn) {
    // The same identity check as in the firmware test, written from the side of the utilities
    // package: its name must refer to the firmware module's own object and not to a second one.
    EXPECT_EQ(&utils::TARGET_FW_VERSIONS, &firmware::TARGET_FW_VERSIONS);
    // The two names differ: filter_sd_duplicate_devices in utils stands for
    // filter_splitcard_duplicate_devices in device. Equal addresses prove that it is the same
    // function and not a wrapper around it. Taking the addresses this way also needs both names to
    // have no overloads.
    EXPECT_EQ(&utils::filter_sd_duplicate_devices, &device::filter_splitcard_duplicate_devices);
    // EXPECT_STREQ compares the characters, where comparing two C strings with EXPECT_EQ would
    // compare their addresses. A new package version has to be entered here too.
    EXPECT_STREQ(utils::PACKAGE_VERSION, "2.0.3");
    EXPECT_STREQ(utils::PACKAGE_DESCRIPTION, "Modular Ventaro device management utilities");
    // The utils names must be the very same types, not derived or look-alike ones. An object made
    // through one name can then be passed wherever the other is expected, without conversion.
    static_assert(std::is_same_v<utils::VTDevice, device::VTDevice>);
    static_assert(std::is_same_v<utils::FirmwareManager, firmware::FirmwareManager>);
    static_assert(std::is_same_v<utils::MiscLogger, infrastructure::MiscLogger>);
    static_assert(std::is_same_v<utils::DeviceDisplayManager, output::DeviceDisplayManager>);
    // For the enums only the kind is checked, not that they are the same types as in the device
    // package, which is a weaker promise than the is_same_v lines above.
    static_assert(std::is_enum_v<utils::DeviceMode> && std::is_enum_v<utils::DeviceType> &&
                  std::is_enum_v<utils::FirmwareComponent> && std::is_enum_v<utils::FirmwareState> &&
                  std::is_enum_v<utils::DeviceState> && std::is_enum_v<utils::PrivilegedState>);
    // These classes are likewise checked by kind alone. Dropping one of them from the utilities
    // header breaks the build, even if its own package still declares it.
    static_assert(std::is_class_v<utils::FirmwareVersion> && std::is_class_v<utils::ComponentFirmware> &&
                  std::is_class_v<utils::DeviceIdentification> &&
                  std::is_class_v<utils::DeviceConfiguration> && std::is_class_v<utils::DeviceStatus> &&
                  std::is_class_v<utils::DeviceDiscovery> &&
                  std::is_class_v<utils::DevicePropertiesManager> &&
                  std::is_class_v<utils::FirmwareOperations> && std::is_class_v<utils::DeviceStateManager> &&
                  std::is_class_v<utils::DeviceValidator> && std::is_class_v<utils::DeviceFilter> &&
                  std::is_class_v<utils::RegisterOperations> && std::is_class_v<utils::CustomLogger>);
    // The two component tables must hold at least one entry each; their contents are left open so
    // that components can be added freely.
    EXPECT_FALSE(utils::SUPPORTED_COMPONENTS.empty());
    EXPECT_FALSE(utils::COMPONENT_TARGET_MAPPING.empty());
    // Compared with the core constant and not with a literal, as the path itself is already pinned
    // in the first test. Changing the path therefore needs an edit there but not here.
    EXPECT_EQ(utils::VTB_INSTALL_PATH, core::VTB_INSTALL_PATH);
    // This value is written out again, so a change to the separator length has to be made both
    // here and in the first test.
    EXPECT_EQ(utils::CONST_SEPERATOR_LENGTH, 80);
    using utils::acquire_lock;
    using utils::activate_device;
    using utils::activation_only_orchestration;
    using utils::analyze_reset_requirements;
    using utils::check_3p_switch_hw_fault_from_logs;
    using utils::check_all_devices_config_changes;
    using utils::check_vt_devices_prerequisites;
    using utils::check_vt_tbus_devices;
    using utils::check_vtb_install_log_for_ready_status;
    using utils::cleanup_and_exit;
    using utils::clear_target_fw_versions;
    using utils::clear_up_procesess;
    using utils::compose_install_3ps_exit_code;
    using utils::detect_package_manager;
    using utils::display_activation_results;
    using utils::display_config_changes;
    using utils::display_firmware_comparison;
    using utils::display_hw_fault_warning;
    using utils::display_kora_host_info;
    using utils::display_kora_information;
    using utils::display_reset_recommendations;
    using utils::display_running_firmware_info;
    using utils::display_target_image_firmware_versions;
    using utils::display_verification_results;
    using utils::display_verification_summary;
    using utils::display_vt_device_basic_info;
    using utils::display_vt_device_full_info;
    using utils::display_vt_device_info_for_activation;
    using utils::dump_cvxconfig;
    using utils::export_firmware_comparison_to_yaml;
    using utils::export_kora_host_info_to_yaml;
    using utils::export_kora_information_to_yaml;
    using utils::export_results_to_yaml;
    using utils::export_running_fw_to_yaml;
    using utils::export_target_fw_to_yaml;
    using utils::extract_and_set_bmc_version;
    using utils::extract_firmware_versions_from_bundle;
    using utils::extract_opn_from_bundle_filename;
    using utils::filter_devices_by_device;
    using utils::filter_devices_by_opn;
    using utils::filter_devices_by_psid;
    using utils::filter_excluded_devices;
    using utils::filter_excluded_devices_by_pdt_path;
    using utils::filter_excluded_devices_by_tbus;
    using utils::filter_nic_mode_devices;
    using utils::flash_tbus_misc;
    using utils::format_value;
    using utils::generate_device_cfg;
    using utils::get_atf_uefi_versions;
    using utils::get_formatted_versions;
    using utils::get_kora_host_packages;
    using utils::get_log_dir;
    using utils::get_midv_information;
    using utils::get_nic_fw_version_from_register;
    using utils::get_pci_pdt_map;
    using utils::get_pdt_version;
    using utils::get_runtime_version;
    using utils::get_target_fw_key;
    using utils::get_target_fw_versions;
    using utils::get_tbus_devices;
    using utils::get_tbus_version;
    using utils::get_version_from_register;
    using utils::get_vt_devices_in_parallel;
    using utils::handle_3p_switch_case;
    using utils::install_bundle_orchestration;
    using utils::install_vtb;
    using utils::is_component_supported;
    using utils::is_pldm_image;
    using utils::is_version_match;
    using utils::kill_vtb_install;
    using utils::nic_fw_update_orchestration;
    using utils::parse_vt_devices;
    using utils::pdtdump_device;
    using utils::print_services;
    using utils::release_lock;
    using utils::restart_tbus_service;
    using utils::set_tbus_force_mode;
    using utils::setup_device_properties;
    using utils::setup_logging;
    using utils::start_kvl_tool;
    using utils::sw_reset_vt_device;
    using utils::validate_advanced_mode_prerequisites;
    using utils::verify_device;
    using utils::verify_device_fw_state;
    using utils::verify_post_installation_versions;
    using utils::write_to_file;
}

}  // namespace
}  // namespace kora_installer::utils
