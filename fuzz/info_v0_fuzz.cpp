// The bundle's information document comes from a file the administrator hands over: whatever its bytes,
// the parser must return versions or one error line, never crash, and never store an empty key or value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kora_installer/utils/firmware/bundle_info_document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using kora_installer::utils::firmware::parse_bundle_info_document;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = parse_bundle_info_document(text);
    if (parsed.error_line && !parsed.error_line->starts_with("Error parsing JSON in info-v0: ") &&
        !parsed.error_line->starts_with("Error processing info-v0 file: ")) {
        std::abort();
    }
    for (const auto& [name, version] : parsed.versions) {
        if (name.empty() || version.empty()) std::abort();
    }
    return 0;
}
