/*
 * Carries a bundle install from the selected cards to the exit status, and reports what was
 * reached if an interrupt cuts it short. The state lives in an InstallRun owned by
 * run_install_mode, outside the try block, so the handlers can still read the cards after the
 * stack has unwound. install_and_verify first narrows that list, then installs, scans for switch
 * faults, and verifies or explains why it cannot. Cards rejected earlier travel beside the install
 * list to the end, because they count against the result.
 */
#include "kora_installer/install_mode.hpp"

#include <string>
#include <vector>

#include "kora_installer/utils/core/exit_request.hpp"
#include "kora_installer/utils/core/interrupt.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/device/device_validation.hpp"
#include "kora_installer/utils/device/switch_fault_scan.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/installation/config_processor.hpp"
#include "kora_installer/utils/installation/install_pipeline.hpp"
#include "kora_installer/utils/installation/post_install_verification.hpp"
#include "kora_installer/utils/output/device_tables.hpp"
#include "kora_installer/utils/output/dropped_cards.hpp"
#include "kora_installer/utils/output/hw_fault_warning.hpp"
#include "kora_installer/utils/output/upgrade_results_document.hpp"
#include "kora_installer/utils/output/upgrade_summary_report.hpp"
#include "kora_installer/utils/output/verification_tables.hpp"
#include "kora_installer/utils/vt_utils.hpp"

namespace kora_installer {
namespace {

using utils::device::RejectedCards;
using utils::device::VTDeviceList;
using utils::infrastructure::ConsoleLine;
using utils::infrastructure::print;

std::string addresses_of(const VTDeviceList& cards) {
    std::vector<std::string> addresses;
    for (const auto& card : cards) addresses.push_back(card->vt_pci_address());
    return utils::core::join(addresses, ", ");
}

// Readiness is read from the cards at the time of the call, so the result means something only
// after the install has run.
VTDeviceList not_ready_cards(const VTDeviceList& cards) {
    VTDeviceList not_ready;
    for (const auto& card : cards) {
        if (!card->dpu_ready()) not_ready.push_back(card);
    }
    return not_ready;
}

// The verification gets its console and YAML output as callbacks, so the output functions it uses
// are chosen here.
utils::installation::VerificationReports verification_reports() {
    return {
        .display_results = [](const auto& results) { utils::output::display_verification_results(results); },
        .display_summary =
            [](const auto& results, const auto& failed) {
                utils::output::display_verification_summary(results, failed);
            },
        .export_results =
            [](const auto& results, const auto& failed, const auto& export_dir) {
                utils::output::export_results_to_yaml(results, failed, export_dir);
            },
    };
}

// The selected cards that a check rejected for an error, each marked failed with its reason: they fail
// the run like a card whose install failed.
RejectedCards failed_before_install(const RejectedCards& selection_rejected, const RejectedCards& settled) {
    RejectedCards cards;
    // The selection's rejections come first, then those of the firmware-state step, and the
    // reports list them in that order.
    for (const auto* rejected : {&selection_rejected, &settled}) {
        for (const auto& dropped : *rejected) {
            // The reason is stored on the device itself, not only in the list, so code that is
            // later handed just the device can still find it.
            dropped.device->status.set_rejected(dropped.reason);
            cards.push_back(dropped);
        }
    }
    return cards;
}

// Drops the reasons from the list; failed_before_install has already put them on the devices.
VTDeviceList cards_of(const RejectedCards& rejected) {
    VTDeviceList cards;
    for (const auto& dropped : rejected) cards.push_back(dropped.device);
    return cards;
}

void report_not_installed(const RejectedCards& rejected) {
    utils::output::report_dropped_cards(rejected, "installed");
}

// Without the bundle's versions nothing can be verified; the ready cards are named, and a card that never
// became ready, or was not installed at all, still fails the run.
int report_unverifiable_install(const VTDeviceList& install_list, const VTDeviceList& ready_devices,
                                const RejectedCards& rejected) {
    print("\nInstallation completed successfully on device(s): " + addresses_of(ready_devices));
    print(
        "However, the provided bundle does not contain the required 'info-v0' component needed for firmware "
        "version validation.");
    print("The installation was successful, but post-installation verification cannot be performed.");
    print("Make sure to verify the devices manually.");
    // Taken from the whole install list, since the ready list alone cannot show which cards are
    // missing from it.
    const VTDeviceList failed = not_ready_cards(install_list);
    if (!failed.empty()) print("ERROR: Installation did not complete on device(s): " + addresses_of(failed));
    report_not_installed(rejected);
    // With three cards installed, two of them ready and none rejected, `failed` holds one card and
    // the status is 1.
    return failed.empty() && rejected.empty() ? 0 : 1;
}

// What an interrupted install leaves on record: which cards had become ready by then, and why the others
// had not where that is known.
void report_interrupted_install(const std::vector<utils::installation::InstallInterrupted::Card>& cards,
                                const RejectedCards& rejected) {
    print("\nERROR: Installation was interrupted; the install tools that were started have ended.");
    for (const auto& card : cards) {
        ConsoleLine line = ConsoleLine("Device ").foreign(card.device->vt_pci_address());
        line.add(card.ready ? " was ready" : " did not finish");
        // The reason is optional: cards built by as_they_stand carry an empty one and get a line
        // without the colon.
        if (!card.reason.empty()) line.add(": ").foreign(card.reason);
        print(line);
    }
    report_not_installed(rejected);
}

// The cards as an interrupt outside the install pipeline finds them: ready where the pipeline left them
// ready, none before it ran.
std::vector<utils::installation::InstallInterrupted::Card> as_they_stand(const VTDeviceList& cards) {
    std::vector<utils::installation::InstallInterrupted::Card> standing;
    for (const auto& card : cards) standing.push_back({card, card->dpu_ready(), {}});
    return standing;
}

// The cards an interrupt's report names: the selected ones, then the install list once the firmware
// state is settled, and the cards the gate dropped for an error.
struct InstallRun {
    VTDeviceList cards;
    RejectedCards rejected;
};

[[noreturn]] void install_and_verify(const cli::Args& args, InstallRun& run,
                                     bool fetched_target_bundle_fw_versions) {
    const utils::device::CheckedCards settled =
        utils::device::DeviceValidator::settle_firmware_state(run.cards, args.activation_only_mode);
    // The new list is built from the old one plus the newly rejected cards, so the selection's
    // rejections are kept.
    run.rejected = failed_before_install(run.rejected, settled.rejected);
    run.cards = settled.devices;
    // These references alias the fields of `run`, so the lists must not be replaced again below
    // this point.
    const VTDeviceList& install_list = run.cards;
    const RejectedCards& rejected = run.rejected;

    print("\nThe following DPUs are about to be upgraded:");
    utils::output::display_vt_device_full_info(install_list);

    if (args.config_file) utils::installation::generate_device_cfg(install_list, *args.config_file);

    // Only the second part of the result, the ready cards, is used here. An absent bundle path is
    // passed on as an empty string.
    const VTDeviceList ready_devices =
        utils::installation::install_bundle_orchestration(install_list, args.image_bundle.value_or(""),
                                                          args.deferred, args.activate, args.runtime)
            .second;

    // With no card ready there is nothing to verify, so the run ends here with base status 1,
    // which the switch step may still turn into another code.
    if (ready_devices.empty()) {
        print("\n\nERROR: No devices are ready after install in time");
        report_not_installed(rejected);
        utils::device::handle_3p_switch_case(install_list);
        utils::cleanup_and_exit(utils::device::compose_install_3ps_exit_code(1, install_list), install_list);
    }

    // The scan covers the whole install list, ready or not, and comes before the fault warning and
    // the composed status, which take the same cards.
    for (const auto& card : install_list) utils::device::check_3p_switch_hw_fault_from_logs(*card);

    // Both branches yield a base status and both are given the rejected cards. Verification needs
    // the bundle's versions to compare with; without them the run can only report which cards
    // became ready.
    const int exit_code = fetched_target_bundle_fw_versions
                              ? utils::installation::verify_post_installation_versions(
                                    install_list, args.export_yaml, args.runtime, args.deferred,
                                    verification_reports(), cards_of(rejected))
                              : report_unverifiable_install(install_list, ready_devices, rejected);

    utils::output::display_hw_fault_warning(install_list);
    // The base status is not final: it is combined with the switch state of the installed cards
    // before the run ends.
    utils::core::request_exit(utils::device::compose_install_3ps_exit_code(exit_code, install_list));
}

}  // namespace

void run_install_mode(const cli::Args& args, VTDeviceList vt_devices_upgrade_candidate,
                      const RejectedCards& rejected_vt_devices, bool fetched_target_bundle_fw_versions) {
    InstallRun run{std::move(vt_devices_upgrade_candidate), rejected_vt_devices};
    try {
        install_and_verify(args, run, fetched_target_bundle_fw_versions);
    } catch (const utils::installation::InstallInterrupted& interrupted) {
        report_interrupted_install(interrupted.cards, run.rejected);
        throw;
    } catch (const utils::core::Interrupted&) {
        report_interrupted_install(as_they_stand(run.cards), run.rejected);
        // Rethrown after the report, so the caller still sees an interrupt and not a normal end.
        throw;
    }
}

}  // namespace kora_installer
