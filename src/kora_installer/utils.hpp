// The utilities package in one include: the working names of the card model, its discovery, validation
// and comparison, the firmware records and analysis, the installation, display and export, the run log
// and the host operations, each reachable as utils::NAME. The driver takes its names from here.
#pragma once

#include "kora_installer/utils/core.hpp"
#include "kora_installer/utils/device.hpp"
#include "kora_installer/utils/device/config_analyzer.hpp"
#include "kora_installer/utils/firmware/bundle_version_extraction.hpp"
#include "kora_installer/utils/firmware/firmware_manager.hpp"
#include "kora_installer/utils/firmware/nic_fw_updater.hpp"
#include "kora_installer/utils/firmware/reset_advice.hpp"
#include "kora_installer/utils/firmware/target_fw_versions.hpp"
#include "kora_installer/utils/infrastructure.hpp"
#include "kora_installer/utils/installation/activation_flow.hpp"
#include "kora_installer/utils/installation/config_processor.hpp"
#include "kora_installer/utils/installation/installation_orchestrator.hpp"
#include "kora_installer/utils/installation/process_utils.hpp"
#include "kora_installer/utils/output.hpp"
#include "kora_installer/utils/vt_utils.hpp"

namespace kora_installer::utils {

// Being inline, the constant is one object shared by all source files that include this header, so
// it can be defined here without a clash at link time. Neither the pointer nor the text can be
// changed through it. It is a plain C string: == against another const char* compares addresses,
// so wrap one side in std::string or std::string_view to compare the text. A macro of the same
// name, such as the one an Autoconf config.h defines, would replace this name before the compiler
// sees it if included earlier.
inline constexpr const char* PACKAGE_VERSION = "2.0.3";
// This constant and the one above are defined in this namespace itself, while the
// using-declarations below only make names of the nested namespaces reachable here. Renaming or
// removing a function or type in its own namespace therefore breaks the matching line below until
// that is changed too. Adding a name needs care: functions of the same name from two nested
// namespaces become overloads of each other, but two different types or constants of the same name
// do not compile.
inline constexpr const char* PACKAGE_DESCRIPTION = "Modular Ventaro device management utilities";

// The card model.
using device::COMPONENT_TARGET_MAPPING;
using device::DeviceConfiguration;
using device::DeviceIdentification;
using device::DeviceMode;
using device::DeviceState;
using device::DeviceStatus;
using device::DeviceType;
using device::FirmwareComponent;
using device::FirmwareState;
using device::get_target_fw_key;
using device::is_component_supported;
using device::PrivilegedState;
using device::SUPPORTED_COMPONENTS;
using device::VTDevice;
using firmware::ComponentFirmware;
using firmware::FirmwareManager;
using firmware::FirmwareVersion;

// Discovery, properties, firmware reads, card state and the 3-port-switch fault scan.
using device::check_3p_switch_hw_fault_from_logs;
using device::compose_install_3ps_exit_code;
using device::DeviceDiscovery;
using device::DevicePropertiesManager;
using device::DeviceStateManager;
using device::FirmwareOperations;
using device::handle_3p_switch_case;
using device::setup_device_properties;

// Validation, the card gate, register reads and the configuration analysis.
using device::check_all_devices_config_changes;
using device::check_vt_devices_prerequisites;
using device::check_vt_tbus_devices;
using device::DeviceFilter;
using device::DeviceValidator;
using device::display_config_changes;
using device::filter_devices_by_device;
using device::filter_devices_by_opn;
using device::filter_devices_by_psid;
using device::filter_excluded_devices;
using device::filter_excluded_devices_by_pdt_path;
using device::filter_excluded_devices_by_tbus;
using device::filter_nic_mode_devices;
using device::filter_splitcard_duplicate_devices;
using device::RegisterOperations;
using device::verify_device_fw_state;
// The name other callers know the split-card filter by; the same function.
inline constexpr auto& filter_sd_duplicate_devices = device::filter_splitcard_duplicate_devices;

// Firmware targets, the NIC update and the activation advice.
using firmware::analyze_reset_requirements;
using firmware::clear_target_fw_versions;
using firmware::display_reset_recommendations;
using firmware::extract_firmware_versions_from_bundle;
using firmware::extract_opn_from_bundle_filename;
using firmware::get_target_fw_versions;
using firmware::nic_fw_update_orchestration;
using firmware::TARGET_FW_VERSIONS;

// Installation.
using installation::acquire_lock;
using installation::activate_device;
using installation::activation_only_orchestration;
using installation::check_vtb_install_log_for_ready_status;
using installation::clear_up_procesess;
using installation::display_activation_results;
using installation::extract_and_set_bmc_version;
using installation::flash_tbus_misc;
using installation::generate_device_cfg;
using installation::install_bundle_orchestration;
using installation::install_vtb;
using installation::is_pldm_image;
using installation::kill_vtb_install;
using installation::print_services;
using installation::release_lock;
using installation::validate_advanced_mode_prerequisites;
using installation::verify_device;
using installation::verify_post_installation_versions;

// Display and export.
using output::DeviceDisplayManager;
using output::display_firmware_comparison;
using output::display_hw_fault_warning;
using output::display_kora_host_info;
using output::display_kora_information;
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

// The run log and the host operations.
using infrastructure::CustomLogger;
using infrastructure::detect_package_manager;
using infrastructure::get_kora_host_packages;
using infrastructure::get_log_dir;
using infrastructure::get_pci_pdt_map;
using infrastructure::MiscLogger;
using infrastructure::restart_tbus_service;
using infrastructure::set_tbus_force_mode;
using infrastructure::setup_logging;
using infrastructure::start_kvl_tool;

// Core.
using core::CONST_SEPERATOR_LENGTH;
using core::format_value;
using core::get_pdt_version;
using core::get_runtime_version;
using core::get_tbus_version;
using core::is_version_match;
using core::run_command;
using core::VTB_INSTALL_PATH;

}  // namespace kora_installer::utils
