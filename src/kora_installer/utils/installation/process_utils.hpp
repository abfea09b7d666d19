// Process operations around a run: the single-instance lock, the services banner, and the name test
// for PLDM packages.
#pragma once

#include <string>

namespace kora_installer::utils::installation {

// True when the file name of the path, lower-cased, ends with ".pldm" or contains "pldm". Looks only at
// the name, never at the file.
bool is_pldm_image(const std::string& image_path);

}  // namespace kora_installer::utils::installation
