/*
 * Translates the std::system_error of a failed mapping into the PLDM error family, keeping its
 * number and rebuilding the text with the path, so that callers need to catch only PldmError.
 */
#include "kora_installer/utils/firmware/pldm_package_file.hpp"

#include <system_error>

#include "kora_installer/utils/core/os_error.hpp"
#include "kora_installer/utils/firmware/pldm_errors.hpp"

namespace kora_installer::utils::firmware {

core::MappedFile map_pldm_file(const std::string& pldm_file) {
    try {
        return core::MappedFile(pldm_file);
    } catch (const std::system_error& error) {
        const int error_number = error.code().value();
        throw PldmFileError(error_number, core::os_error_text(error_number, pldm_file));
    }
}

}  // namespace kora_installer::utils::firmware
