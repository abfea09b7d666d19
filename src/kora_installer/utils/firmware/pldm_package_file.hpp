// Opening a package file for the reader: a read-only map, with the system's failure as a PldmFileError.
#pragma once

#include <string>

#include "kora_installer/utils/core/mapped_file.hpp"

namespace kora_installer::utils::firmware {

// Throws PldmFileError ("[Errno 13] Permission denied: 'path'", "[Errno 21] Is a directory: ...").
core::MappedFile map_pldm_file(const std::string& pldm_file);

}  // namespace kora_installer::utils::firmware
