/*
 * Narrows a list of cards to those an operation can use, in three independent checks: identity
 * data, pending firmware and boot channel. Each sorts the shared card pointers into new lists, so
 * the caller's list stays as it was, but the boot-channel check does change the cards themselves
 * by assigning or clearing their channel. The first two have a full form that also returns the
 * rejected cards with reasons, and a short form that drops those. The free functions at the end
 * forward to the class.
 */
#include "kora_installer/utils/device/device_validation.hpp"

#include <algorithm>
#include <set>

#include "kora_installer/utils/core/commands.hpp"
#include "kora_installer/utils/core/regex.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/device/boot_channel.hpp"
#include "kora_installer/utils/device/device_properties.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/infrastructure/system_operations.hpp"
#include "kora_installer/utils/vt_utils.hpp"

namespace kora_installer::utils::device {
namespace {

using infrastructure::ConsoleLine;
using infrastructure::print;

// An empty channel name counts as no channel, the same as an absent one.
bool is_mapped(const VTDevice& device) {
    return device.tbus_device() && !device.tbus_device()->empty();
}

// Gives the card this attempt's channel, or none, and sets the display level on a channel it got.
void assign_tbus_device(VTDevice& device, const TbusDeviceMap& mapping) {
    // The channel is overwritten in every attempt, so one from an earlier mapping cannot linger. A
    // card without a management address gets none and stays unmapped however often the check
    // retries.
    const auto& management_address = device.tbus_pci_address();
    device.set_tbus_device(management_address ? find_tbus_device(mapping, *management_address)
                                              : std::nullopt);
    if (is_mapped(device)) DevicePropertiesManager(device).set_display_level();
}

}  // namespace

FilterResult DeviceValidator::check_prerequisites(const VTDeviceList& devices,
                                                  const std::string& report_mode) {
    CheckedCards checked = screen_prerequisites(devices, report_mode);
    // Braced initialisers are evaluated left to right, so the emptiness test reads the list before
    // it is moved out. Swapping the two members of FilterResult would break this.
    return {!checked.devices.empty(), std::move(checked.devices)};
}

CheckedCards DeviceValidator::screen_prerequisites(const VTDeviceList& devices,
                                                   const std::string& report_mode) {
    CheckedCards result;
    for (const auto& device : devices) {
        const char* line_reason = nullptr;
        std::string_view reason;
        // The PSID is tested first, so a card failing both tests is rejected once, with the PSID
        // reason.
        if (!device->psid() || device->psid()->empty()) {
            line_reason = " has no PSID information";
            reason = NO_PSID_REASON;
        } else if (!_is_valid_pci_address(device->vt_pci_address())) {
            // A card object always has a device type, so that test of the check cannot fail here.
            line_reason = " has invalid PCI address format";
            reason = INVALID_PCI_ADDRESS_REASON;
        }
        // A null line_reason means that the card passed. A new test must set both line_reason and
        // reason, or its card is kept or rejected without a stated reason.
        if (line_reason == nullptr) {
            result.devices.push_back(device);
            continue;
        }
        result.rejected.push_back({device, std::string(reason)});
        // The report mode governs printing only; a rejected card is recorded under any mode.
        if (report_mode == "ERROR" || report_mode == "WARN")
            print(ConsoleLine(report_mode + ": Device ").foreign(device->vt_pci_address()).add(line_reason));
    }
    return result;
}

bool DeviceValidator::_is_valid_pci_address(const std::string& pci_address) {
    // The domain is required: "0000:03:00.0" matches, "03:00.0" does not. The pattern is static,
    // so it is compiled once, on the first call.
    static const core::Regex pattern(R"(^[0-9a-fA-F]{4}:[0-9a-fA-F]{2}:[0-9a-fA-F]{2}\.[0-9]$)");
    return pattern.match(pci_address).has_value();
}

VTDeviceList DeviceValidator::verify_firmware_state(const VTDeviceList& devices, bool activation_only) {
    return settle_firmware_state(devices, activation_only).devices;
}

CheckedCards DeviceValidator::settle_firmware_state(const VTDeviceList& devices, bool activation_only) {
    VTDeviceList devices_to_reset;
    CheckedCards result;
    VTDeviceList& ready_devices = result.devices;
    // Input order holds within each group. With A and C pending and B not, the result after two
    // successful reactivations is B, A, C.
    for (const auto& device : devices)
        (device->running_dual_fw() ? devices_to_reset : ready_devices).push_back(device);

    if (activation_only) {
        if (devices_to_reset.empty()) {
            print("INFO: No devices found with pending firmware to activate.");
        } else {
            print("INFO: Found " + std::to_string(devices_to_reset.size()) +
                  " device(s) with pending firmware for activation.");
            for (const auto& device : devices_to_reset)
                print(ConsoleLine("INFO: Device ")
                          .foreign(device->vt_pci_address())
                          .add(" has pending firmware that will be activated."));
        }
        // Cards with nothing pending are neither returned nor rejected here, so the caller gets an
        // empty list when no card waits for activation.
        return {devices_to_reset, {}};
    }

    for (const auto& device : devices_to_reset) {
        print(ConsoleLine("WARN: Device ")
                  .foreign(device->vt_pci_address())
                  .add(" is running unloaded burned FW, running ignis image reactivate"));
        // The address test accepts a final line break, which unquoted would end the command line there.
        const std::string ir_cmd = "ignis -d " + core::shell_quote(device->vt_pci_address()) + " ir";
        const auto reactivation = core::run_command(ir_cmd);
        // The exit status alone decides; running_dual_fw is not read again, so it may still show
        // the state from before the reactivation.
        if (reactivation.status == 0) {
            ready_devices.push_back(device);
        } else {
            print(ConsoleLine("ERROR: Failed to reset IR on device ")
                      .foreign(device->vt_pci_address())
                      .add(": ")
                      .foreign_lines(reactivation.output));
            result.rejected.push_back({device, std::string(REACTIVATION_FAILED_REASON)});
        }
    }
    return result;
}

TbusCheckResult DeviceValidator::check_tbus_availability(const VTDeviceList& devices,
                                                         const OptionalTextList& specific_tbuss,
                                                         bool skip_restricted) {
    // An empty list of names counts as no names. Requested names switch skip mode off, even when
    // skip_restricted is set.
    const bool names_requested = specific_tbuss && !specific_tbuss->empty();
    const bool skip_mode = skip_restricted && !names_requested;
    std::size_t total_vt_devices = devices.size();
    VTDeviceList skip_candidates;

    for (int attempt = 0; attempt < MAX_RETRIES; ++attempt) {
        // The service is restarted before the mapping is read, so each attempt judges the channels
        // present after its own restart.
        infrastructure::restart_tbus_service();
        const TbusDeviceMap tbus_pci_mapping = get_tbus_devices();
        for (const auto& device : devices) assign_tbus_device(*device, tbus_pci_mapping);

        VTDeviceList retry_candidates;
        VTDeviceList devices_to_verify;
        // Cards are sorted afresh in every attempt, since one skipped earlier may have a channel
        // now. Without this clearing it would be listed as both usable and skipped.
        skip_candidates.clear();
        for (const auto& device : devices) {
            if (is_mapped(*device)) {
                devices_to_verify.push_back(device);
            } else if (skip_mode && device->configuration.privileged_state != PrivilegedState::ENABLED) {
                skip_candidates.push_back(device);
            } else {
                retry_candidates.push_back(device);
            }
        }
        for (const auto& device : retry_candidates)
            print(ConsoleLine("ERROR: Failed to find TBUS port for VT device ")
                      .foreign(device->vt_pci_address())
                      .add("!"));

        if (names_requested) {
            VTDeviceList matched;
            std::set<std::string> found_tbuss;
            for (const auto& device : devices_to_verify) {
                const std::string& name = *device->tbus_device();
                // Several cards may match one name, and all of them are kept; the set only records
                // which names were seen.
                if (std::find(specific_tbuss->begin(), specific_tbuss->end(), name) == specific_tbuss->end())
                    continue;
                matched.push_back(device);
                found_tbuss.insert(name);
            }
            TextList missing;
            for (const auto& name : *specific_tbuss)
                if (!found_tbuss.contains(name)) missing.push_back(name);
            if (!missing.empty())
                print(ConsoleLine("WARNING: Requested TBUS device(s) not found: ")
                          .foreign(core::join(missing, ", "))
                          .add("\n"));
            // Requested names are settled in the first attempt. Without a match the result is not
            // ok and nothing is retried.
            if (matched.empty()) {
                print(ConsoleLine("ERROR: None of the requested TBUS devices were found: ")
                          .foreign(core::join(*specific_tbuss, ", "))
                          .add("\n"));
                return {};
            }
            devices_to_verify = std::move(matched);
            // The total shrinks to the matched cards, so the count test below passes. With two
            // names requested and one card found, the missing name is warned about and the run
            // goes on with a total of 1.
            total_vt_devices = devices_to_verify.size();
        }

        if (skip_mode) {
            // Success needs no unmapped privileged card, but not a mapped one: when all cards are
            // skipped, ok is true and the device list is empty.
            if (retry_candidates.empty()) {
                for (const auto& device : skip_candidates)
                    print(ConsoleLine("INFO: Skipping device ")
                              .foreign(device->vt_pci_address())
                              .add(" - no TBUS ownership on this host (--skip-restricted)"));
                return {true, devices_to_verify, skip_candidates};
            }
            print("ERROR: " + std::to_string(retry_candidates.size()) +
                  " privileged VT DPU(s) missing TBUS port! Retrying...");
            continue;
        }
        // With 4 cards and 3 mapped this prints "1 out of 4" and retries. An empty input gives 0
        // against 0 and succeeds after one restart.
        if (devices_to_verify.size() < total_vt_devices) {
            print("ERROR: " + std::to_string(total_vt_devices - devices_to_verify.size()) + " out of " +
                  std::to_string(total_vt_devices) + " VT DPUs missing TBUS port! Retrying...");
            continue;
        }
        return {true, devices_to_verify, {}};
    }
    // Reached once every attempt has left a required card unmapped. The mapped cards are not
    // returned, though they keep the channel assigned to them; the skipped list is that of the
    // last attempt, and empty outside skip mode.
    return {false, {}, skip_candidates};
}

FilterResult check_vt_devices_prerequisites(const VTDeviceList& vt_devices, const std::string& report_mode) {
    return DeviceValidator::check_prerequisites(vt_devices, report_mode);
}

// Cards whose reactivation failed are missing from this result without a reason; a caller that
// must count them as failed needs settle_firmware_state.
VTDeviceList verify_device_fw_state(const VTDeviceList& vt_devices, bool activation_only) {
    return DeviceValidator::verify_firmware_state(vt_devices, activation_only);
}

TbusCheckResult check_vt_tbus_devices(const VTDeviceList& vt_devices,
                                      const OptionalTextList& specific_tbus_devices, bool skip_restricted) {
    return DeviceValidator::check_tbus_availability(vt_devices, specific_tbus_devices, skip_restricted);
}

}  // namespace kora_installer::utils::device
