// The gate between discovery and an in-band operation: the checks that drop cards lacking what the
// operation needs (DeviceValidator), and the user's card filters (DeviceFilter). Every list that comes back
// holds the caller's card objects themselves, never copies, and the given list is never changed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kora_installer/utils/device/vt_device_fwd.hpp"

namespace kora_installer::cli {
struct Args;
}

namespace kora_installer::utils::device {

// Attempts of the boot-channel check; each restarts the boot-channel service first.
inline constexpr int MAX_RETRIES = 5;

using TextList = std::vector<std::string>;
using OptionalTextList = std::optional<TextList>;

// What every card filter returns: whether any card is left, and the cards that are.
struct FilterResult {
    bool has_remaining_devices = false;
    VTDeviceList devices;
};

// A card that a check dropped for an error rather than by the user's choice, with the error in words. A
// run that works on the selected cards counts such a card as failed; a card left out by the user's
// filters, by the split-card de-duplication or by the bundle's part number is no such card.
struct RejectedCard {
    VTDevicePtr device;
    std::string reason;
};
using RejectedCards = std::vector<RejectedCard>;

// The cards that passed a check, in the check's order, and the cards it rejected, in input order.
struct CheckedCards {
    VTDeviceList devices;
    RejectedCards rejected;
};

// Why check_prerequisites and verify_firmware_state drop a card.
inline constexpr std::string_view NO_PSID_REASON = "No PSID information";
inline constexpr std::string_view INVALID_PCI_ADDRESS_REASON = "Invalid PCI address format";
inline constexpr std::string_view REACTIVATION_FAILED_REASON = "Failed to reset IR (image reactivation)";

struct TbusCheckResult {
    bool ok = false;
    VTDeviceList devices;  // the cards to operate on, each with its boot channel assigned
    VTDeviceList skipped;  // cards left out under --skip-restricted
};

struct CompatibilityResult {
    bool success = false;
    TextList messages;  // one console line each; the caller prints them
    VTDeviceList compatible_devices;
};

class DeviceValidator {
  public:
    DeviceValidator() = delete;

    // Drops every card without a PSID or with a malformed PCI address, with one line per dropped card:
    // "ERROR: Device ..." for report mode "ERROR", "WARN: Device ..." for "WARN", none for anything else.
    static FilterResult check_prerequisites(const VTDeviceList& devices,
                                            const std::string& report_mode = "ERROR");
    // The same check, with the dropped cards and their reasons.
    static CheckedCards screen_prerequisites(const VTDeviceList& devices,
                                             const std::string& report_mode = "ERROR");

    // Four hex digits, ":", two, ":", two, ".", one decimal digit; a single final line break is accepted.
    static bool _is_valid_pci_address(const std::string& pci_address);

    // Cards whose burned firmware waits for activation: with `activation_only` exactly those are returned
    // and nothing runs; otherwise each is reactivated with the burning tool and kept when that succeeds,
    // after the cards that had nothing pending.
    static VTDeviceList verify_firmware_state(const VTDeviceList& devices, bool activation_only = false);
    // The same check, with the cards whose reactivation failed and their reason; with `activation_only`
    // nothing is rejected.
    static CheckedCards settle_firmware_state(const VTDeviceList& devices, bool activation_only = false);

    // Gives every card its boot channel, restarting the boot-channel service in every attempt, for up to
    // MAX_RETRIES attempts while a card it must find lacks one. Requested channel names narrow the run to
    // the cards on them; `skip_restricted` (without names) lets the run go on without the unmapped cards
    // whose privileged state is not confirmed.
    static TbusCheckResult check_tbus_availability(const VTDeviceList& devices,
                                                   const OptionalTextList& specific_tbuss = std::nullopt,
                                                   bool skip_restricted = false);

    // Judges `operation` against the cards' generations; prints nothing.
    static CompatibilityResult validate_operation_compatibility(const VTDeviceList& devices,
                                                                const std::string& operation);

    // Names the run's operation from the options, prints the judgement and, when only part of the cards
    // can take it, asks "Continue with the available devices? (y/N): " on standard input.
    static FilterResult validate_and_filter_devices_for_operation(const cli::Args& args,
                                                                  const VTDeviceList& all_devices);
};

// The operation name the compatibility gate judges for these options.
std::string operation_for_args(const cli::Args& args);

class DeviceFilter {
  public:
    DeviceFilter() = delete;

    static FilterResult filter_by_opn(const VTDeviceList& devices, const std::string& target_opn);
    static FilterResult filter_by_psid(const VTDeviceList& devices, const std::string& target_psid);
    static FilterResult filter_by_device(const VTDeviceList& devices,
                                         const std::optional<std::string>& target_device);
    static FilterResult filter_by_nic_mode(const VTDeviceList& devices);

    // One card object per Splitcard card: the function with the boot-channel management interface, else
    // the lowest PCI address. Plain cards come first, then the kept split-card functions.
    static FilterResult filter_splitcard_duplicates(const VTDeviceList& devices);

    // Drops the cards matching any given criterion, with one "Excluded: " line per dropped card. Without
    // any criterion the given list comes back as it is.
    static FilterResult filter_excluded_devices(const VTDeviceList& devices,
                                                const OptionalTextList& excluded_tbuss = std::nullopt,
                                                const OptionalTextList& excluded_pci_addresses = std::nullopt,
                                                const OptionalTextList& excluded_psids = std::nullopt,
                                                const OptionalTextList& excluded_devices = std::nullopt);
};

struct ExcludeEntries {
    TextList excluded_tbuss;    // entries naming a boot channel ("tbus...")
    TextList excluded_devices;  // entries naming a tools' device path ("/dev/pdt/...")
};

// Sorts --exclude entries by kind, judged on the trimmed text; entries are kept untrimmed and entries of
// any other shape are dropped silently.
ExcludeEntries _split_exclude_entries(const OptionalTextList& entries);

// The operations the driver calls; each passes its arguments on unchanged.
FilterResult check_vt_devices_prerequisites(const VTDeviceList& vt_devices,
                                            const std::string& report_mode = "ERROR");
VTDeviceList verify_device_fw_state(const VTDeviceList& vt_devices, bool activation_only = false);
TbusCheckResult check_vt_tbus_devices(const VTDeviceList& vt_devices,
                                      const OptionalTextList& specific_tbus_devices = std::nullopt,
                                      bool skip_restricted = false);
FilterResult filter_devices_by_opn(const VTDeviceList& vt_devices, const std::string& target_opn);
FilterResult filter_devices_by_psid(const VTDeviceList& vt_devices, const std::string& target_psid);
FilterResult filter_devices_by_device(const VTDeviceList& vt_devices,
                                      const std::optional<std::string>& target_device);
FilterResult filter_nic_mode_devices(const VTDeviceList& vt_devices);
FilterResult filter_splitcard_duplicate_devices(const VTDeviceList& vt_devices);
FilterResult filter_excluded_devices(const VTDeviceList& vt_devices, const OptionalTextList& exclude_entries);
FilterResult filter_excluded_devices_by_pdt_path(const VTDeviceList& vt_devices,
                                                 const OptionalTextList& exclude_entries);
FilterResult filter_excluded_devices_by_tbus(const VTDeviceList& vt_devices,
                                             const OptionalTextList& exclude_entries);

}  // namespace kora_installer::utils::device
