// The in-band NIC firmware update of VT4 cards in NIC mode: the NIC image is cut out of a PLDM package
// once, given its 16-byte signature when it lacks it, and burned onto one card after another with the
// burning tool (ignis); each card is then queried again and counts as verified only when its pending NIC
// version is the package's. A burn writes the card's pending firmware, active after its next power cycle.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kora_installer/utils/core/timeout.hpp"
#include "kora_installer/utils/device/vt_device_fwd.hpp"

namespace kora_installer::utils::firmware {

struct MagicDword {
    std::uint32_t offset;
    std::uint32_t value;
};

// The signature as the burning tool's word writes put it into an image: "DVFW" and three fixed words.
inline constexpr std::array<MagicDword, 4> MAGIC_PATTERN_DWORDS{{
    {0x0, 0x44564657},
    {0x4, 0x13579BDF},
    {0x8, 0x2468ACE0},
    {0xC, 0x0F1E2D3C},
}};
// The same words, each most significant byte first.
inline constexpr std::string_view MAGIC_PATTERN_BYTES{"DVFW\x13\x57\x9B\xDF\x24\x68\xAC\xE0\x0F\x1E\x2D\x3C",
                                                      16};

inline constexpr int BURN_TIMEOUT = 600;  // seconds, one burn

// How long a burn may take and how its waits are sliced. The program uses the defaults; tests shorten
// them here and nowhere else.
struct NicBurnLimits {
    core::Timeout burn_timeout = BURN_TIMEOUT;
    double wait_slice = 5.0;  // the longest wait for output before the deadline is looked at again
    double exit_wait = 10.0;  // for the tool's exit once its output has ended
};

// True when the image's first 16 bytes are not the signature (also for a shorter image). Throws
// std::runtime_error with the system's text when the image cannot be opened or read.
bool _image_needs_magic_pattern(const std::string& fw_image_path);

// Writes the signature into the image file (never into a card), one word-write command per word;
// (true, message) when all four were written, else (false, "Failed to write magic pattern at 0x" +
// offset + ": " + the tool's output) at the first failing word.
std::pair<bool, std::string> inject_magic_pattern(const std::string& fw_image_path);

// The complete lines of `buf` and what follows the last line end; "\r\n", "\r" and "\n" each end a line.
std::pair<std::vector<std::string>, std::string> _split_cr_lines(std::string_view buf);

// Burns the image onto the card: the burning tool runs from an argument list in its own process group,
// its merged output streamed into a progress bar on the terminal and kept whole in the card's log folder.
// At the deadline, on an error or on an interrupt the whole group is killed before this returns or
// throws. (true, "NIC FW burned successfully (pending activation)") when the tool exits with 0, else
// (false, "Failed to burn NIC FW: " + its output and a closing note). Throws only core::Interrupted.
std::pair<bool, std::string> burn_nic_fw(device::VTDevice& device, const std::string& fw_image_path,
                                         const NicBurnLimits& limits = {});

// Queries the card again and stores its NIC running and pending versions in the POST_RUNNING and
// POST_PENDING slots.
void _refresh_device_fw_versions(device::VTDevice& device);

// Burns one card, refreshes its NIC versions and prints them; true when the burn succeeded.
bool update_single_device(device::VTDevice& device, const std::string& fw_image_path,
                          const NicBurnLimits& limits = {});

// A burned card is verified only when it shows a real pending version (not "N/A", not empty) and the
// package names a NIC version that it matches.
bool is_nic_burn_verified(const std::optional<std::string>& pending_version,
                          const std::string& target_version);

// The whole update over `devices`, in their order: (every card verified, the cards whose burn succeeded).
// Sets "VT4_NIC_FW" in the target table. The package reader's errors (PldmError and its kinds) and a
// failure to read the extracted image reach the caller, always after the temporary directory is gone.
std::pair<bool, device::VTDeviceList> nic_fw_update_orchestration(const device::VTDeviceList& devices,
                                                                  const std::string& pldm_path,
                                                                  const NicBurnLimits& limits = {});

}  // namespace kora_installer::utils::firmware
