// Target versions of an image bundle: three components are unpacked with the bundle unpacking tool
// (cvx-mkvtb) into a private temporary directory, the information document is read and the UEFI and
// ATF images are scraped for their version strings, and the result refills TARGET_FW_VERSIONS.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kora_installer/utils/firmware/target_fw_versions.hpp"

namespace kora_installer::utils::firmware {

// True when "info-v0" was unpacked and parsed; false (with its own console line) for a missing image, a
// host without the unpacking tool, an "info-v0" that could not be unpacked or an unexpected error. The
// process's working directory is never changed: a relative `image_path` names a file relative to it.
// Throws core::TemporaryDirectoryError when the temporary directory cannot be made or removed, and
// std::filesystem::filesystem_error when a relative path meets an unreadable working directory; exit
// requests and interrupts pass through, and the temporary directory is removed on every way out.
bool extract_firmware_versions_from_bundle(const std::string& image_path);

// The ordering part number that a firmware bundle's file name carries
// ("vt-fwbundle-<kora>-<build>-<OPN>_<release>_prod.vtb", case ignored), or nullopt.
std::optional<std::string> extract_opn_from_bundle_filename(std::string_view bundle_path);

// The steps of the extraction. `image_path` and `temp_dir` must be absolute: the tool runs with
// `temp_dir` as its working directory and writes "dump-" + `component` there. True when that file
// exists afterwards.
bool extract_component(const std::string& cvx_mkvtb_path, const std::string& component,
                       const std::string& image_path, const std::string& temp_dir);
// Empties TARGET_FW_VERSIONS and refills it from the dump files found in `data_temp_dir`.
void parse_bundle_firmware_info(const std::string& data_temp_dir);

}  // namespace kora_installer::utils::firmware
