// The image bundle's information document ("info-v0"): JSON text whose "Members" array lists the
// firmware members, each with a "Name" (the target key) and a "Version".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kora_installer/utils/firmware/target_fw_versions.hpp"

namespace kora_installer::utils::firmware {

struct BundleInfoVersions {
    // The target versions in the order they are stored; when parsing stopped on an error, those of the
    // members before it.
    TargetVersions versions;
    // "Error parsing JSON in info-v0: ..." for text that is not JSON, "Error processing info-v0 file: ..."
    // for a document or member of another shape; absent when the whole document was read.
    std::optional<std::string> error_line;
};

// Pure: no I/O. A member without "Name" or "Version" has empty text there and is skipped, as is one
// with an empty name or version; a BMC member's version gets "VT-" in front and the VT3 CEC member's
// "_n02" after.
BundleInfoVersions parse_bundle_info_document(std::string_view text);

}  // namespace kora_installer::utils::firmware
