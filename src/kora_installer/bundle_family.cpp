/*
 * Narrows the host's cards step by step to those a run may work on, then hands them to a query,
 * install or activation mode. Options are settled first, because prepare_targets can switch show
 * flags off and the later labels and mode choice read the changed flags. Each filter takes the
 * previous one's result, while the full discovered list is kept aside for the dump at exit. A step
 * that leaves no card ends the run on the spot, so later steps start from a list that is not
 * empty. Cards that fail the prerequisites travel on beside the good ones.
 */
#include "kora_installer/bundle_family.hpp"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "kora_installer/activation_mode.hpp"
#include "kora_installer/install_mode.hpp"
#include "kora_installer/query_modes.hpp"
#include "kora_installer/utils.hpp"
#include "kora_installer/utils/core/exit_request.hpp"
#include "kora_installer/utils/device/device_validation.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/firmware/bundle_version_extraction.hpp"
#include "kora_installer/utils/firmware/target_fw_versions.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/installation/process_utils.hpp"
#include "kora_installer/utils/output/device_tables.hpp"
#include "kora_installer/utils/output/info_documents.hpp"
#include "kora_installer/utils/vt_utils.hpp"

namespace kora_installer {
namespace {

using utils::cleanup_and_exit;
using utils::device::FilterResult;
using utils::device::VTDeviceList;
using utils::infrastructure::ConsoleLine;
using utils::infrastructure::print;

// Ends the run through request_exit alone, without cleanup_and_exit; it serves the exits taken
// before the clean-up and discovery steps.
[[noreturn]] void exit_at_once(int status) {
    utils::core::request_exit(status);
}

// The reason is joined directly to the result line, so it must bring its own line end.
void print_failed_summary(const std::string& reason, const cli::Args& args) {
    print("\nSummary:\n" + reason + "VT Devices " + _operation_result_label(args) + " Result: FAILED\n");
}

// The bundle's target versions, printed; ends the run for --show-target-fw, and for --show-target-fw
// or --compare when they cannot be read. Returns whether they were read.
bool read_bundle_targets(const cli::Args& args) {
    // The bundle is dereferenced unchecked: the caller must have made sure that one was given, as
    // prepare_targets does.
    const std::string& bundle = *args.image_bundle;
    // These two options have no use without the targets, so a failed read is fatal for them. An
    // install only loses its version check afterwards and goes on.
    const bool needs_targets = args.show_target_fw || args.compare;
    bool fetched = false;
    try {
        print(ConsoleLine("\nExtracting firmware versions from ").foreign(bundle));
        fetched = utils::firmware::extract_firmware_versions_from_bundle(bundle);
        if (!fetched) {
            print(
                "Warning: Failed to extract firmware versions from the image bundle - Will not be able to "
                "verify post installation versions.");
            if (needs_targets) {
                print("ERROR: Cannot extract firmware versions from the image bundle.");
                exit_at_once(1);
            }
        }
    } catch (const std::exception& error) {
        print(ConsoleLine("ERROR: An unexpected error occurred while processing the image: ")
                  .foreign(error.what()));
        if (needs_targets) exit_at_once(1);
        print("Continuing with installation...\n");
        fetched = false;
    }
    // Display and export stand outside the try block, so an error thrown by them is not reported
    // as a failed read of the image.
    if (fetched) {
        utils::output::display_target_image_firmware_versions();
        if (args.show_target_fw) {
            utils::output::export_target_fw_to_yaml(utils::firmware::get_target_fw_versions(),
                                                    args.export_yaml);
            exit_at_once(0);
        }
    }
    // A comparison reads the same targets but installs nothing, so the install line is left out
    // for it.
    if (!args.compare) print(ConsoleLine("\nBundle install of ").foreign(bundle).add(" image\n"));
    return fetched;
}

// Steps 1 to 4: the advanced-mode check, the show options a bundle overrides, and the mode's preamble.
bool prepare_targets(cli::Args& args) {
    // The prerequisites are checked only when runtime or deferred is set; other runs skip the
    // call.
    if ((args.runtime || args.deferred) && !utils::installation::validate_advanced_mode_prerequisites(args))
        cleanup_and_exit(1);
    // Clearing the flag in the caller's args matters beyond this message: the chain below then
    // reaches the bundle read, and _operation_result_label answers "Upgrade" instead of "Version
    // Query" when no other query option is set.
    if (args.image_bundle && args.show_running_fw) {
        print("\nINFO: Both bundle image and --show-running-fw flag were provided.");
        print("      The --show-running-fw flag will be ignored.");
        print("      Tool will proceed with bundle installation and display running firmware versions.\n");
        args.show_running_fw = false;
    }
    if (args.image_bundle && args.show_kora_info) {
        print("\nINFO: Both bundle image and --show-kora-info flag were provided.");
        print("      The --show-kora-info flag will be ignored.");
        print("      Tool will proceed with bundle installation.\n");
        args.show_kora_info = false;
    }
    // Only one branch runs. Running firmware wins over Kora info when both are set, and the bundle
    // is read only if neither is set and the run is not activation-only. The branches that read no
    // bundle report false.
    if (args.show_running_fw) {
        print("\nGathering firmware versions from available devices...\n");
    } else if (args.show_kora_info) {
        print("\nGathering Kora component information from available devices...\n");
    } else if (!args.activation_only_mode) {
        if (args.image_bundle) return read_bundle_targets(args);
    } else {
        print("\nActivation-only mode detected (--activate 1 without bundle)");
        print("Running firmware activation without bundle installation...");
    }
    return false;
}

// A filter's cards, or the end of the run with `status` and the dump of every discovered card.
VTDeviceList kept_or_exit(const FilterResult& filtered, int status, const VTDeviceList& all_vt_devices) {
    // The status tells the cases apart: callers here pass 2 when a selection filter matches no
    // card and 1 when validation rejects them all.
    if (!filtered.has_remaining_devices) cleanup_and_exit(status, all_vt_devices);
    return filtered.devices;
}

// Applies only if the bundle's file name yields an OPN. Without a bundle, in activation-only mode,
// or with no or an empty OPN, the list comes back unchanged. If no card matches, the discovered
// cards are listed with their OPNs before the run ends with 2.
VTDeviceList cards_of_bundle_opn(const cli::Args& args, const VTDeviceList& all_vt_devices) {
    std::optional<std::string> bundle_opn;
    if (args.image_bundle && !args.activation_only_mode)
        bundle_opn = utils::firmware::extract_opn_from_bundle_filename(*args.image_bundle);
    if (!bundle_opn || bundle_opn->empty()) return all_vt_devices;

    print(ConsoleLine("Detected OPN-specific bundle: '").foreign(*bundle_opn).add("'"));
    print(ConsoleLine("Filtering devices to only those with OPN '").foreign(*bundle_opn).add("'..."));
    const FilterResult filtered = utils::filter_devices_by_opn(all_vt_devices, *bundle_opn);
    if (filtered.has_remaining_devices) return filtered.devices;
    print(
        ConsoleLine("ERROR: No devices found with OPN '").foreign(*bundle_opn).add("' matching the bundle"));
    print("Available devices and their OPNs:");
    for (const auto& device : all_vt_devices) {
        const auto& part_number = device->part_number();
        // A part number that is missing and one that is empty both show as "Unknown".
        print(ConsoleLine("  ")
                  .foreign(device->vt_pci_address())
                  .add(": OPN = ")
                  .foreign(part_number && !part_number->empty() ? *part_number : "Unknown"));
    }
    cleanup_and_exit(2, all_vt_devices);
}

}  // namespace

// The first matching option wins, so the order is a priority: with show_running_fw and compare
// both set, the result is "Version Query".
std::string _operation_result_label(const cli::Args& args) {
    if (args.show_running_fw) return "Version Query";
    if (args.show_kora_info) return "Kora Info Query";
    if (args.check_config_changes) return "Config Change Check";
    if (args.compare) return "Comparison";
    return "Upgrade";
}

BundleSelection select_bundle_family_cards(cli::Args& args) {
    BundleSelection selection;
    // Must come first: it may end the run before any card is touched, and it settles the flags
    // that the summary labels below depend on.
    selection.fetched_target_bundle_fw_versions = prepare_targets(args);

    utils::installation::clear_up_procesess();

    VTDeviceList all_vt_devices = utils::get_vt_devices_in_parallel();
    if (all_vt_devices.empty()) {
        print_failed_summary("ERROR: Could not find any VT devices on the host via the lspci command.\n",
                             args);
        cleanup_and_exit(1);
    }
    const FilterResult split = utils::filter_sd_duplicate_devices(all_vt_devices);
    if (!split.has_remaining_devices) cleanup_and_exit(1);
    all_vt_devices = split.devices;
    // Copied before the filters below, which work on a separate list. With 4 cards here and 1 left
    // after filtering, this still holds 4.
    selection.all_vt_devices = all_vt_devices;

    print("\nAvailable DPUs on host:");
    utils::output::display_vt_device_basic_info(all_vt_devices);

    VTDeviceList devices = cards_of_bundle_opn(args, all_vt_devices);
    // The exclusion list is applied twice: here, so that cards excluded by path are not put
    // through the TBUS check, and again by TBUS on the cards which that check returns.
    devices =
        kept_or_exit(utils::filter_excluded_devices_by_pdt_path(devices, args.exclude), 2, all_vt_devices);
    if (args.psid)
        devices = kept_or_exit(utils::filter_devices_by_psid(devices, *args.psid), 2, all_vt_devices);

    const auto channels = utils::check_vt_tbus_devices(devices, args.tbus, args.skip_restricted);
    if (!channels.ok) {
        ConsoleLine summary("\nSummary:\n");
        // The skipped cards are named ahead of the error, in the same summary, so that they are
        // not mistaken for the device that failed.
        for (const auto& device : channels.skipped)
            summary.add("INFO: Device ")
                .foreign(device->vt_pci_address())
                .add(" has no TBUS ownership and was not retried (--skip-restricted)\n");
        print(summary.add(
            "ERROR: Issue was found in TBUS device.\nERROR: Please review the logs, and verify the TBUS "
            "devices status.\nVT Devices " +
            _operation_result_label(args) + " Result: FAILED\n"));
        cleanup_and_exit(1, all_vt_devices);
    }
    // An empty list is a skip here, not a failure: the summary says SKIPPED and the status is 2.
    // The test has to precede the next filter, whose empty result would end the run without this
    // summary.
    if (args.skip_restricted && channels.devices.empty()) {
        print(
            "\nSummary:\nINFO: All devices were skipped - no device on this host has TBUS ownership.\nVT "
            "Devices " +
            _operation_result_label(args) + " Result: SKIPPED\n");
        cleanup_and_exit(2);
    }
    devices = kept_or_exit(utils::filter_excluded_devices_by_tbus(channels.devices, args.exclude), 2,
                           all_vt_devices);
    if (args.device)
        devices = kept_or_exit(utils::filter_devices_by_device(devices, args.device), 2, all_vt_devices);
    devices =
        kept_or_exit(utils::device::DeviceValidator::validate_and_filter_devices_for_operation(args, devices),
                     1, all_vt_devices);

    // Unlike the filters above, this check also returns what it dropped. The run ends only if no
    // card passed: with 3 cards and 1 rejected, 2 go on as candidates and 1 stays in the rejected
    // list for the mode to count.
    utils::device::CheckedCards prerequisites = utils::device::DeviceValidator::screen_prerequisites(devices);
    if (prerequisites.devices.empty()) {
        print_failed_summary("ERROR: VT devices does not meet the prerequisites.\n", args);
        cleanup_and_exit(1, all_vt_devices);
    }
    selection.vt_devices_upgrade_candidate = std::move(prerequisites.devices);
    selection.rejected_vt_devices = std::move(prerequisites.rejected);
    return selection;
}

// Takes its own copy of args, because the selection changes it; the modes must get this changed
// copy, not the caller's options.
void run_bundle_family(cli::Args args) {
    const BundleSelection selection = select_bundle_family_cards(args);
    // The order decides the mode: a query is tested first, then install, and activation is what
    // remains. Each mode has to end the run itself, since control coming back from one would fall
    // into the next.
    if (is_query_mode(args, selection)) run_query_mode(args, selection);
    if (!args.activation_only_mode)
        run_install_mode(args, selection.vt_devices_upgrade_candidate, selection.rejected_vt_devices,
                         selection.fetched_target_bundle_fw_versions);
    run_activation_only_mode(args, selection.vt_devices_upgrade_candidate, selection.rejected_vt_devices);
}

}  // namespace kora_installer
