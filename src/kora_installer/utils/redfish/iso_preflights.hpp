// The checks an ISO install runs on the host before it writes anything to the BMC, so that an install
// that cannot work fails early with a message that says why: the size of the local images against the
// BMC's eMMC, the configuration image's volume label, and whether a remote image answers a HEAD
// without credentials the way the BMC will fetch it. Each check returns after one debug line or throws a
// PreflightError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kora_installer/utils/core/constants.hpp"
#include "kora_installer/utils/redfish/config.hpp"
#include "kora_installer/utils/redfish/exceptions.hpp"

namespace kora_installer::utils::redfish {

inline constexpr std::string_view ISO_PREFLIGHTS_LOGGER = "kora_installer.utils.redfish.iso_preflights";

inline constexpr std::int64_t EMMC_CAP_BYTES = core::REDFISH_EMMC_CAP_BYTES;
inline constexpr std::string_view CIDATA_LABEL = "CIDATA";
// The volume identifier of the primary volume descriptor: logical sector 16 of 2048 bytes, field at 40.
inline constexpr std::int64_t PVD_VOLUME_ID_OFFSET = 16 * 2048 + 40;
inline constexpr std::size_t PVD_VOLUME_ID_LENGTH = 32;
inline constexpr double REMOTE_HEAD_TIMEOUT_S = 10.0;

class PreflightError : public RedfishError {
  public:
    using RedfishError::RedfishError;
};
class FileTooLargeError : public PreflightError {
  public:
    using PreflightError::PreflightError;
};
class CIDATALabelMissingError : public PreflightError {
  public:
    using PreflightError::PreflightError;
};
class RemoteHeadUnreachableError : public PreflightError {
  public:
    using PreflightError::PreflightError;
};
class LocalIsoMissingError : public PreflightError {
  public:
    using PreflightError::PreflightError;
};

// The size that stat() reports, links followed; any failure throws LocalIsoMissingError
// "cannot read ISO '<path>': <os error>" with the system error nested as its cause.
std::int64_t safe_getsize(const std::string& path);

// Image plus configuration image (absent or empty: not counted) against `cap_bytes` (absent: the eMMC
// cap); throws FileTooLargeError above it. Returns the total.
std::int64_t check_combined_file_size_under_5gb(const std::string& image_path,
                                                const std::optional<std::string>& config_path = std::nullopt,
                                                std::optional<std::int64_t> cap_bytes = std::nullopt);

// The label held by the bytes of a volume identifier field: ASCII, bytes from 0x80 as U+FFFD, the
// whitespace of a text (not NUL) stripped at both ends.
std::string volume_label_from_field(std::string_view field);
// The bytes at the volume identifier's offset, whatever the file is; short or empty when it ends first.
std::string read_iso_volume_label(const std::string& iso_path);
// Throws CIDATALabelMissingError unless the label is exactly "CIDATA"; returns it.
std::string check_cidata_volume_label(const std::string& config_path);

// One HEAD of `url` without credentials (any user information in the address is left out), redirects
// followed; 2xx passes, 405 passes with a warning, anything else or no answer throws
// RemoteHeadUnreachableError. The address shows masked in every text.
void check_remote_url_head_no_auth(const std::string& url, double timeout_s = REMOTE_HEAD_TIMEOUT_S,
                                   const VerifySetting& verify = true);

}  // namespace kora_installer::utils::redfish
