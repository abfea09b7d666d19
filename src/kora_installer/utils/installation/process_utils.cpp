/*
 * Tells a PLDM package by its file name alone: `fw/PLDM_v2.bin` passes, while `pldm/fw.bin` does
 * not, since the directory part is cut off first.
 */
#include "kora_installer/utils/installation/process_utils.hpp"

#include "kora_installer/utils/core/text.hpp"

namespace kora_installer::utils::installation {

bool is_pldm_image(const std::string& image_path) {
    const auto slash = image_path.rfind('/');
    const std::string name =
        core::to_lower_ascii(slash == std::string::npos ? image_path : image_path.substr(slash + 1));
    return core::ends_with(name, ".pldm") || core::contains(name, "pldm");
}

}  // namespace kora_installer::utils::installation
