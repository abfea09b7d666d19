// What the host's tools report about one card: the burning tool's full query, the configuration tool's
// CPU-mode query, the vital product data and the privileged-host query, each run against the card's PCI
// address and kept in the card's log folder before its output is read. The parsers are pure functions
// beside the manager that runs the tools.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kora_installer/utils/device/vt_device.hpp"

namespace kora_installer::utils::device {

// Key lines "key: value" (split at the first colon, both sides trimmed), lines indented with a blank or
// a tab appended to the last key's value, blank lines skipped, anything else ignored. Lines end at LF,
// CR LF or CR.
IgnisDict parse_ignis_output(std::string_view output);

// The last line naming EMBEDDED_CPU_MODE that has a decision token (the third token, after dropping the
// first of a line of more than four) decides: NIC when the token holds "DISABLED", else DPU. When the tool
// failed its message may name the parameter too, so only a token holding "DISABLED" or "ENABLED" counts.
std::optional<DeviceMode> parse_device_mode(std::string_view output, bool tool_succeeded);

struct VitalProductNumbers {
    OptionalText part_number;
    OptionalText serial_number;
};
// The first "[PN] Part number: " and "[SN] Serial number: " values, each up to the first whitespace.
VitalProductNumbers parse_vital_product_numbers(std::string_view output);

// The first line containing "level" decides: privileged when its last token is exactly "PRIVILEGED".
bool parse_privileged(std::string_view output);

// Works on one card it does not own; cheap to make for every call.
class DevicePropertiesManager {
  public:
    explicit DevicePropertiesManager(VTDevice& device) : device(device) {}

    VTDevice& device;

    std::string vt_pci_address() const { return device.vt_pci_address(); }
    std::string vt_type() const { return device.vt_type(); }
    DeviceType device_type() const { return device.device_type(); }
    const OptionalText& tbus_device() const { return device.tbus_device(); }

    // The mode from the configuration tool; absent when no line decides.
    void set_device_mode();
    // Both numbers from the vital product data; absent each when not found or when lspci fails.
    void set_nic_part_and_serial_number();
    // ENABLED or DISABLED from the privileged-host tool; DISABLED when it fails.
    void set_privileged_mode();
    // Replaces the card's ignis_dict with the parsed full query. When the tool fails the previous map
    // stays and the answer is false, so a refresh can tell that what the map holds was not read now.
    bool populate_ignis_dict();
    // From ignis_dict: the PSID when the map has one, else unchanged.
    void set_psid();
    // From ignis_dict: whether it shows a running version beside the burned one.
    void set_running_dual_fw();
    // Writes "DISPLAY_LEVEL <level>" into the card's boot-channel control file. Nothing is run for a card
    // whose boot channel is not known.
    void set_display_level(const std::string& display_level = "2");
};

}  // namespace kora_installer::utils::device
