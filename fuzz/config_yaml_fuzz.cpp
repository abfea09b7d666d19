// The configuration file is the user's, and its per-card text is run by the install tool as root: any
// document must be rendered or refused with the reader's and the form's own errors, never crash, and
// never hang on aliases or merge keys that refer to each other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kora_installer/utils/core/yaml11_document.hpp"
#include "kora_installer/utils/installation/config_processor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kora_installer::utils;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const core::YamlNodePtr document = core::load_yaml11(text);
        if (!document) std::abort();
        installation::_generate_ini_content_from_yaml(*document, "tbus0");
    } catch (const core::YamlReadError&) {
    } catch (const installation::ConfigError&) {
    }
    return 0;
}
