// The last chance of a card that no thread saw become ready: the install tool may have printed the ready
// line while the boot channel missed it.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/infrastructure/logging_utils.hpp"
#include "kora_installer/utils/installation/install_thread.hpp"
#include "kora_installer/utils/installation/ready_lines.hpp"
#include "kora_installer/utils/vt_utils.hpp"

namespace kora_installer::utils::installation {

bool check_vtb_install_log_for_ready_status(const device::VTDevice& vt_device, bool deferred, bool runtime,
                                            std::optional<int> activate) {
    namespace fs = std::filesystem;
    // The flags must be those of the run itself, since the line searched for depends on them.
    const std::string expected_status = _get_expected_status(vt_device, deferred, runtime, activate);
    const fs::path device_log_dir =
        fs::path(infrastructure::get_log_dir()) / card_log_folder_name(vt_device.vt_pci_address());
    const std::string prefix = card_log_name(vt_device.vt_pci_address(), "_vtb_install_output") + "_";
    try {
        // The directory gives its entries in no fixed order, and the first match decides: the
        // return below ends the search even when that log lacks the ready line. A missing folder
        // throws here, which the catch turns into false.
        for (const auto& entry : fs::directory_iterator(device_log_dir)) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with(prefix) || !name.ends_with(".log") || !entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // A file that could not be opened has its fail bit set and is neither good nor at its
            // end, so the answer is false without a search of the empty text.
            return in.good() || in.eof() ? core::contains(text, expected_status) : false;
        }
    } catch (const std::exception&) {
        return false;
    }
    return false;
}

}  // namespace kora_installer::utils::installation
