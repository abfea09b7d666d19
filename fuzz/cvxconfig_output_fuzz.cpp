// The configuration tool prints what a card's non-volatile configuration holds, so its table is whatever
// a card makes of it: the reader must give rows, never crash, and every row must keep its promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kora_installer/utils/core/visible_text.hpp"
#include "kora_installer/utils/device/config_analyzer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kora_installer::utils;
    const std::string_view output(reinterpret_cast<const char*>(data), size);
    for (const auto& row : device::_parse_cvxconfig_output(output)) {
        if (row.name.empty() || row.default_value.empty() || row.current_value.empty() ||
            row.next_boot_value.empty())
            std::abort();
        if (row.has_changes != (row.current_value != row.next_boot_value)) std::abort();
    }
    const std::string shown = core::show_control_characters(output);
    for (const char c : shown) {
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') || c == 0x7f) std::abort();
    }
    return 0;
}
