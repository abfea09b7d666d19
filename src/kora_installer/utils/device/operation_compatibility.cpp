// The generation gate of device_validation: which operations a card generation cannot take, and the
// run's one question when only part of the cards can.
#include <map>

#include "kora_installer/cli/args.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/device/device_validation.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"

namespace kora_installer::utils::device {
namespace {

using infrastructure::print;

// The name goes into the first line of a refusal or warning. The suggestion closes a refusal, and
// on the VT2 side a warning as well.
struct OperationInfo {
    std::string name;
    std::string suggestion;
};

// Keys must match the texts that operation_for_args returns: an operation found in neither table
// is let through for all cards. Returning a reference to the one static table matters, since
// callers compare an iterator from one call with end() from another.
const std::map<std::string, OperationInfo, std::less<>>& vt4_exclusive_operations() {
    static const std::map<std::string, OperationInfo, std::less<>> table{
        {"nic_fw_update",
         {"NIC FW update from PLDM", "NIC FW update from PLDM is only supported on VT4 devices."}},
    };
    return table;
}

// Operations that VT2 cards refuse while the other generations take them. "normal_install" is
// absent, so a plain installation passes this gate on VT2.
const std::map<std::string, OperationInfo, std::less<>>& vt2_incompatible_operations() {
    static const std::map<std::string, OperationInfo, std::less<>> table{
        {"runtime", {"Runtime upgrade", "Runtime upgrade is not supported on VT2 devices."}},
        {"deferred", {"Deferred upgrade", "Deferred upgrade is not supported on VT2 devices."}},
        {"activation_only",
         {"Activation-only mode (--activate=1)", "Firmware activation is not supported on VT2 devices."}},
        {"show_kora_info",
         {"--show-kora-info", "Kora component information is not available on VT2 devices."}},
        {"show_running_fw",
         {"--show-running-fw", "Firmware version display is not available on VT2 devices."}},
        {"compare", {"--compare", "Firmware comparison is not available on VT2 devices."}},
    };
    return table;
}

// With wanted false the test is inverted and the cards of the other types are selected. The order
// of the input is kept, so messages and later work list the cards as they were found.
VTDeviceList of_type(const VTDeviceList& devices, DeviceType type, bool wanted) {
    VTDeviceList selected;
    for (const auto& device : devices)
        if ((device->device_type() == type) == wanted) selected.push_back(device);
    return selected;
}

void add_items(TextList& messages, const VTDeviceList& devices, bool with_type) {
    for (const auto& device : devices)
        messages.push_back("  - " + device->vt_pci_address() +
                           (with_type ? " (" + device->vt_type() + ")" : ""));
}

std::string count(const VTDeviceList& devices) {
    return std::to_string(devices.size());
}

// Anything but exactly "y" in either case declines, an empty line or the end of input among them; at the
// end of input the line break the user never typed is printed so the next line starts clean.
bool user_confirms() {
    print();
    infrastructure::write_stdout("Continue with the available devices? (y/N): ");
    const auto answer = infrastructure::read_stdin_line();
    if (!answer) {
        print();
        return false;
    }
    return core::to_lower_ascii(*answer) == "y";
}

}  // namespace

// The first match wins, so the order of the tests is the precedence when several options are set:
// deferred together with runtime gives "deferred", and a PLDM bundle without BMC mode outranks all
// the rest. The returned texts are the keys of the two tables above.
std::string operation_for_args(const cli::Args& args) {
    // The options record has no field of its own for the NIC firmware update; --pldm without --dpu-bmc
    // selects it.
    if (args.pldm_bundle && !args.pldm_bundle->empty() && !args.bmc_mode) return "nic_fw_update";
    if (args.activation_only_mode) return "activation_only";
    if (args.deferred) return "deferred";
    if (args.runtime) return "runtime";
    if (args.show_kora_info) return "show_kora_info";
    if (args.show_running_fw) return "show_running_fw";
    if (args.compare) return "compare";
    return "normal_install";
}

// Returns whether to go on, the lines to print, and the cards to go on with. Success with no
// messages means that nothing was filtered out. It neither prints nor asks, which leaves both to
// the caller.
CompatibilityResult DeviceValidator::validate_operation_compatibility(const VTDeviceList& devices,
                                                                      const std::string& operation) {
    const VTDeviceList vt2_devices = of_type(devices, DeviceType::VT2, true);
    const VTDeviceList vt4_devices = of_type(devices, DeviceType::VT4, true);

    // This table is consulted first and its branch returns on every path, so the VT2 rules below
    // see only operations that are not exclusive to VT4.
    if (const auto vt4_only = vt4_exclusive_operations().find(operation);
        vt4_only != vt4_exclusive_operations().end()) {
        const OperationInfo& op_info = vt4_only->second;
        const VTDeviceList non_vt4 = of_type(devices, DeviceType::VT4, false);
        TextList messages;
        // An empty device list also ends up here and is refused, with no cards listed under the
        // heading; validate_and_filter_devices_for_operation returns before that can happen.
        if (vt4_devices.empty()) {
            messages.push_back("ERROR: " + op_info.name + " is only supported on VT4 devices.");
            messages.push_back("No VT4 devices found. Detected devices:");
            add_items(messages, devices, true);
            messages.push_back("\n" + op_info.suggestion);
            return {false, messages, {}};
        }
        if (non_vt4.empty()) return {true, {}, vt4_devices};
        // A mixed set is narrowed, not refused. With two VT4 cards and one VT3 card,
        // "nic_fw_update" lists two under proceeding and one under skipping, and returns the two
        // VT4 cards.
        messages.push_back("WARNING: " + op_info.name + " is only supported on VT4 devices.");
        messages.push_back("Proceeding with " + count(vt4_devices) + " VT4 device(s):");
        add_items(messages, vt4_devices, false);
        messages.push_back("Skipping " + count(non_vt4) + " non-VT4 device(s):");
        add_items(messages, non_vt4, true);
        return {true, messages, vt4_devices};
    }

    const auto vt2_refused = vt2_incompatible_operations().find(operation);
    // Either condition is enough to accept the whole list: no VT2 card is present, or the
    // operation is one that VT2 takes.
    if (vt2_devices.empty() || vt2_refused == vt2_incompatible_operations().end()) return {true, {}, devices};
    const OperationInfo& op_info = vt2_refused->second;
    const VTDeviceList non_vt2 = of_type(devices, DeviceType::VT2, false);
    TextList messages;
    // Only VT2 cards were given, so nothing would be left to work on and the operation is refused.
    if (non_vt2.empty()) {
        messages.push_back("ERROR: " + op_info.name + " is not supported on VT2 devices.");
        messages.push_back("Found " + count(vt2_devices) + " VT2 device(s):");
        add_items(messages, vt2_devices, false);
        messages.push_back("\n" + op_info.suggestion);
        return {false, messages, {}};
    }
    messages.push_back("WARNING: " + op_info.name + " is not supported on VT2 devices.");
    messages.push_back("Proceeding with " + count(non_vt2) + " non-VT2 device(s):");
    add_items(messages, non_vt2, false);
    messages.push_back("Skipping " + count(vt2_devices) + " VT2 device(s):");
    add_items(messages, vt2_devices, false);
    messages.push_back(op_info.suggestion);
    return {true, messages, non_vt2};
}

// Prints the verdict and asks the user at most once. A false result carries an empty list, whether
// the cards were refused or the user declined.
FilterResult DeviceValidator::validate_and_filter_devices_for_operation(const cli::Args& args,
                                                                        const VTDeviceList& all_devices) {
    // No cards counts as success here; without this return, a VT4-only operation would be reported
    // as an error.
    if (all_devices.empty()) return {true, all_devices};
    const auto [success, messages, compatible_devices] =
        validate_operation_compatibility(all_devices, operation_for_args(args));
    // Card addresses come from the PCI listing's address pattern, so these lines carry no foreign text.
    for (const auto& message : messages) print(message);
    if (!success) return {false, {}};
    // The question comes only after the warning lines are printed, so the user has seen which
    // cards would be skipped. When the full list is kept, nothing is asked.
    if (!messages.empty() && compatible_devices.size() < all_devices.size()) {
        if (!user_confirms()) return {false, {}};
    }
    return {true, compatible_devices};
}

}  // namespace kora_installer::utils::device
