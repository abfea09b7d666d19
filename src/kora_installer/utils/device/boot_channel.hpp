// A card's host boot channel, the tbus devices under "/dev/": which card function sits behind each
// channel, the software reset written into its misc file, and the capture of its boot console. The card
// utilities (vt_utils) offer these for a card object; here they work on plain values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kora_installer/utils/core/ordered_map.hpp"

namespace kora_installer::utils::device {

// PCI address, as the channel's misc file shows it, to the channel's device name (tbus0, ...).
using TbusDeviceMap = core::OrderedMap<std::string, std::string>;

struct ConsoleVersions {
    std::optional<std::string> atf;
    std::optional<std::string> uefi;
};

// The address of the first "DEV_NAME pcie-<domain:bus:device.function>" in a misc file's text.
std::optional<std::string> parse_misc_pci_address(std::string_view misc_text);

// The case of the hex digits carries no meaning: the misc file and the PCI listing may differ in it.
bool same_pci_address(std::string_view a, std::string_view b);

// The channel that reports `pci_address`, whatever the case of its hex digits.
std::optional<std::string> find_tbus_device(const TbusDeviceMap& channels, std::string_view pci_address);

// The ATF and UEFI versions of a boot console's text; a version whose line is missing stays absent.
ConsoleVersions parse_console_versions(std::string_view console_text);

// Reads every channel's misc file; a channel that cannot be read, or does not answer within the node's
// limit (120 s), gets one "ERROR: " line and no entry. A later map does not wait for a read of an earlier
// one that is still stuck: its line says the channel is still not answering. A later channel reporting the
// same address replaces the earlier one. Throws core::Interrupted at once on the user's interrupt, even while
// a read is stuck.
TbusDeviceMap map_tbus_devices();

// Writes "SW_RESET 1" into the channel's misc file. The outcome is only printed.
void reset_boot_channel(std::string_view pci_address, const std::optional<std::string>& tbus_device);

// Resets the card with the console already open and keeps every console byte of the capture window in the
// card's folder, then reads the versions from it. Any failure after the card folder is made is printed and
// gives two absent versions, a console that does not open within the node's limit among them; a read the
// console never answers ends with the window. Without a channel nothing is opened, reset or written.
// Throws core::Interrupted on the user's interrupt.
ConsoleVersions capture_console_versions(std::string_view pci_address,
                                         const std::optional<std::string>& tbus_device);

// The directory that holds the boot-channel devices, "/dev".
std::string tbus_device_dir();

// For tests: the directory in place of "/dev", and the length of the console capture window.
void set_tbus_device_dir_for_tests(const std::string& dir);
void set_console_read_window_for_tests(double seconds);
// For tests: the console opened without O_NONBLOCK, so that a FIFO nobody writes plays a console that does
// not honour it.
void set_console_reads_blocking_for_tests(bool blocking);

}  // namespace kora_installer::utils::device
