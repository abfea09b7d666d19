/*
 * Answers the read-out options of a run on cards that the bundle selection has already found and
 * filtered. is_query_mode tells the caller whether one of them applies, and run_query_mode then
 * hands over to a single handler. Each handler prints its result and ends the run itself; apart
 * from the configuration check, they also export to YAML, and do so before the exit call.
 */
#include "kora_installer/query_modes.hpp"

#include <string>
#include <vector>

#include "kora_installer/utils/core/exit_request.hpp"
#include "kora_installer/utils/device/config_analyzer.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/firmware/target_fw_versions.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/output/firmware_comparison_report.hpp"
#include "kora_installer/utils/output/firmware_documents.hpp"
#include "kora_installer/utils/output/info_documents.hpp"
#include "kora_installer/utils/output/kora_info_report.hpp"
#include "kora_installer/utils/output/running_firmware_report.hpp"
#include "kora_installer/utils/vt_utils.hpp"

namespace kora_installer {
namespace {

using utils::core::request_exit;
using utils::device::VTDeviceList;
using utils::infrastructure::ConsoleLine;
using utils::infrastructure::print;

[[noreturn]] void show_running_firmware(const cli::Args& args, const BundleSelection& selection) {
    utils::output::display_running_firmware_info(selection.vt_devices_upgrade_candidate);
    utils::output::export_running_fw_to_yaml(selection.vt_devices_upgrade_candidate, args.export_yaml);
    request_exit(0);
}

[[noreturn]] void show_kora_information(const cli::Args& args, const BundleSelection& selection) {
    VTDeviceList dpu_mode_devices;
    for (const auto& device : selection.vt_devices_upgrade_candidate)
        if (device->mode() == "DPU") dpu_mode_devices.push_back(device);
    // This ends the run only when no selected card is in DPU mode; in a mixed selection the others
    // are named and skipped below.
    if (dpu_mode_devices.empty()) {
        print("INFO: --show-kora-info is only supported in DPU mode.");
        print("ERROR: No devices in DPU mode found.");
        utils::cleanup_and_exit(1, selection.all_vt_devices);
    }
    for (const auto& device : selection.vt_devices_upgrade_candidate) {
        if (device->mode() == "DPU") continue;
        print(ConsoleLine("Device: ")
                  .foreign(device->vt_pci_address())
                  .add(" is running in NIC mode and will be skipped."));
    }
    // The data gathered for the console is reused for the export, so both describe the same
    // read-out of the cards.
    const auto [device_midv_data, successful_extractions] =
        utils::output::display_kora_information(dpu_mode_devices);
    utils::output::export_kora_information_to_yaml(dpu_mode_devices, device_midv_data, args.export_yaml);
    // One success is enough: with three DPU-mode cards and one extraction the status is 0, with
    // none it is 1. The export above has been called in either case.
    if (successful_extractions == 0) utils::cleanup_and_exit(1, selection.all_vt_devices);
    request_exit(0);
}

// Covers every discovered card, not only those the filters kept: a pending change on any card of the
// host matters to the reset that follows.
[[noreturn]] void check_config_changes(const BundleSelection& selection) {
    print("Checking device configuration changes...");
    print("(Analyzing Current vs Next Boot differences)\n");
    const auto devices_with_changes =
        utils::device::check_all_devices_config_changes(selection.all_vt_devices);
    if (!devices_with_changes.empty()) {
        utils::device::display_config_changes(devices_with_changes);
        // Two changed cards on a host with five give "2/5"; the total counts the discovered cards,
        // to match the list that was analysed.
        print("\nSUMMARY: " + std::to_string(devices_with_changes.size()) + "/" +
              std::to_string(selection.all_vt_devices.size()) +
              " device(s) have configuration changes requiring reset");
    } else {
        print("[V] No devices have configuration changes requiring reset");
    }
    // Pending changes are a finding, not a failure, so the status is 0 in both cases.
    request_exit(0);
}

[[noreturn]] void compare_with_targets(const cli::Args& args, const BundleSelection& selection) {
    // The comparison itself decides the exit status, which is kept until the export is done.
    const int exit_code = utils::output::display_firmware_comparison(selection.vt_devices_upgrade_candidate);
    utils::output::export_firmware_comparison_to_yaml(
        selection.vt_devices_upgrade_candidate, utils::firmware::get_target_fw_versions(), args.export_yaml);
    request_exit(exit_code);
}

}  // namespace

// A comparison counts only when the bundle's versions were read, as there would be no targets
// otherwise. The other three options need no bundle versions and apply regardless.
bool is_query_mode(const cli::Args& args, const BundleSelection& selection) {
    return args.show_running_fw || args.show_kora_info || args.check_config_changes ||
           (args.compare && selection.fetched_target_bundle_fw_versions);
}

// Call this only when is_query_mode holds, because the comparison is the fallback and runs without
// testing its option. The handlers do not return, so the order is a priority: with both the
// running-firmware and the comparison options set, only the running firmware is shown.
void run_query_mode(const cli::Args& args, const BundleSelection& selection) {
    if (args.show_running_fw) show_running_firmware(args, selection);
    if (args.show_kora_info) show_kora_information(args, selection);
    if (args.check_config_changes) check_config_changes(selection);
    compare_with_targets(args, selection);
}

}  // namespace kora_installer
