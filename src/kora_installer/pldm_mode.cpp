#include "kora_installer/pldm_mode.hpp"

#include <exception>
#include <initializer_list>
#include <string>

#include "kora_installer/utils/device/device_validation.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/firmware/nic_fw_updater.hpp"
#include "kora_installer/utils/firmware/pldm_errors.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/installation/process_utils.hpp"
#include "kora_installer/utils/output/device_tables.hpp"
#include "kora_installer/utils/output/dropped_cards.hpp"
#include "kora_installer/utils/vt_utils.hpp"

namespace kora_installer {
namespace {

using utils::cleanup_and_exit;
using utils::device::DeviceValidator;
using utils::device::RejectedCards;
using utils::device::VTDeviceList;
using utils::infrastructure::ConsoleLine;
using utils::infrastructure::print;

// The status of a run whose filters left no card to operate on.
constexpr int kNothingApplicable = 2;

void print_failed_summary(const std::string& reason) {
    std::string summary("\nSummary:\nERROR: ");
    summary += reason;
    summary += "\nPLDM Update Result: FAILED\n";
    print(summary);
}

// The cards that the user's --exclude, -p and -d leave; ends the run when one of them leaves none.
VTDeviceList apply_user_filters(const cli::Args& args, const VTDeviceList& vt4_devices,
                                const VTDeviceList& all_vt_devices) {
    auto kept = utils::device::filter_excluded_devices(vt4_devices, args.exclude);
    if (!kept.has_remaining_devices) cleanup_and_exit(kNothingApplicable, all_vt_devices);
    if (args.psid) {
        kept = utils::device::filter_devices_by_psid(kept.devices, *args.psid);
        if (!kept.has_remaining_devices) cleanup_and_exit(kNothingApplicable, all_vt_devices);
    }
    if (args.device) {
        kept = utils::device::filter_devices_by_device(kept.devices, args.device);
        if (!kept.has_remaining_devices) cleanup_and_exit(kNothingApplicable, all_vt_devices);
    }
    return kept.devices;
}

// A card by its tools' device path, or by its PCI address when it has none.
std::string card_name(const utils::device::VTDevice& card) {
    const auto& pdt = card.pdt_address();
    return pdt && !pdt->empty() ? *pdt : card.vt_pci_address();
}

// The NIC-mode cards among the validated ones; names the DPU-mode cards, which need the BMC instead,
// and ends the run when no NIC-mode card is left.
VTDeviceList nic_mode_cards(const VTDeviceList& validated, const VTDeviceList& all_vt_devices) {
    VTDeviceList dpu_mode_devices;
    VTDeviceList nic_mode_devices;
    for (const auto& card : validated) {
        const auto mode = card->mode();
        if (mode == "DPU") dpu_mode_devices.push_back(card);
        if (mode == "NIC") nic_mode_devices.push_back(card);
    }
    if (!dpu_mode_devices.empty()) {
        ConsoleLine listing(
            "\nERROR: the following device(s) are in DPU mode and require an out-of-band (BMC) PLDM "
            "install:\n  ");
        for (std::size_t i = 0; i < dpu_mode_devices.size(); ++i) {
            if (i > 0) listing.add(", ");
            listing.foreign(card_name(*dpu_mode_devices[i]));
        }
        listing.add(
            "\nProvide --dpu-bmc, --bmc-user and --bmc-password to stage the PLDM firmware over the BMC "
            "Redfish API.\n");
        print(listing);
        if (nic_mode_devices.empty()) cleanup_and_exit(1, all_vt_devices);
    }
    if (nic_mode_devices.empty()) {
        print(
            "\nERROR: No NIC-mode devices to update with --pldm.\nIn-band PLDM (ignis) NIC FW update only "
            "supports NIC-mode devices.\n");
        cleanup_and_exit(1, all_vt_devices);
    }
    return nic_mode_devices;
}

// The package reader's own failures are the user's to mend and are shown as they are; anything else is
// a fault of the run. An interrupt or an exit request is neither and passes on.
bool run_update(const VTDeviceList& cards, const std::string& package, const VTDeviceList& all_vt_devices) {
    try {
        return utils::firmware::nic_fw_update_orchestration(cards, package).first;
    } catch (const utils::firmware::PldmFileNotFoundError& error) {
        print(ConsoleLine("\nERROR: ").foreign(error.what()));
    } catch (const utils::firmware::PldmValueError& error) {
        print(ConsoleLine("\nERROR: ").foreign(error.what()));
    } catch (const utils::firmware::PldmTruncatedError& error) {
        print(ConsoleLine("\nERROR: ").foreign(error.what()));
    } catch (const std::exception& error) {
        print(ConsoleLine("\nERROR: Unexpected error during NIC FW update: ").foreign(error.what()));
    }
    cleanup_and_exit(1, all_vt_devices);
}

// The selected NIC-mode cards that a check dropped for an error: the update never reached them, so the
// run cannot end as a success. A card in DPU mode is left to the BMC whatever the checks said of it.
// Returns how many there were.
std::size_t report_not_updated(std::initializer_list<const RejectedCards*> rejected_lists) {
    std::size_t count = 0;
    for (const RejectedCards* rejected : rejected_lists)
        count += utils::output::report_dropped_cards(
            *rejected, "updated", [](const utils::device::VTDevice& card) { return card.mode() == "NIC"; });
    return count;
}

}  // namespace

void run_pldm_nic_mode(const cli::Args& args) {
    utils::installation::clear_up_procesess();

    VTDeviceList all_vt_devices = utils::get_vt_devices_in_parallel();
    if (all_vt_devices.empty()) {
        print_failed_summary("Could not find any VT devices on the host via the lspci command.");
        cleanup_and_exit(1);
    }
    const auto unique = utils::device::filter_splitcard_duplicate_devices(all_vt_devices);
    all_vt_devices = unique.devices;
    if (!unique.has_remaining_devices) cleanup_and_exit(1, all_vt_devices);

    print("\nAvailable devices on host:");
    utils::output::display_vt_device_basic_info(all_vt_devices);

    const auto vt4 =
        utils::device::DeviceValidator::validate_and_filter_devices_for_operation(args, all_vt_devices);
    if (!vt4.has_remaining_devices) cleanup_and_exit(1, all_vt_devices);

    const VTDeviceList vt_devices_after_exclusion = apply_user_filters(args, vt4.devices, all_vt_devices);

    const auto validated = DeviceValidator::screen_prerequisites(vt_devices_after_exclusion);
    if (validated.devices.empty()) {
        print_failed_summary("VT devices do not meet the prerequisites.");
        cleanup_and_exit(1, all_vt_devices);
    }

    const auto settled =
        DeviceValidator::settle_firmware_state(nic_mode_cards(validated.devices, all_vt_devices));
    const VTDeviceList& nic_mode_devices = settled.devices;
    if (nic_mode_devices.empty()) {
        print("\nERROR: No devices ready after firmware state check.\nPLDM Update Result: FAILED\n");
        cleanup_and_exit(1, all_vt_devices);
    }

    std::string selected("\n");
    selected += std::to_string(nic_mode_devices.size());
    selected += " VT4 NIC mode device(s) selected for NIC FW update";
    print(selected);
    const bool updated = run_update(nic_mode_devices, *args.pldm_bundle, all_vt_devices);
    const bool all_ok = report_not_updated({&validated.rejected, &settled.rejected}) == 0 && updated;
    cleanup_and_exit(all_ok ? 0 : 1, all_ok ? VTDeviceList{} : all_vt_devices);
}

}  // namespace kora_installer
