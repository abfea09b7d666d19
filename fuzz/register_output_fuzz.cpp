// The register and reset tools print what a card's firmware holds, so their output is whatever a card
// (or a corrupt register) makes of it: every reader must give a result, never crash, and keep its promises
// about what a result looks like.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/core/utf8.hpp"
#include "kora_installer/utils/device/register_access.hpp"
#include "kora_installer/utils/device/register_fields.hpp"
#include "kora_installer/utils/firmware/reset_manager.hpp"

namespace {

using namespace kora_installer::utils;

void check_version(const std::optional<std::string>& version, bool may_be_empty) {
    if (!version) return;
    if (!core::is_valid_utf8(*version)) std::abort();
    if (!may_be_empty && version->empty()) std::abort();
    if (!version->empty() && (version->front() == '\0' || version->back() == '\0')) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view output(reinterpret_cast<const char*>(data), size);
    check_version(device::decode_misoc_version(output), true);
    check_version(device::decode_mcqi_version(output), false);
    (void)device::RegisterOperations::_extract_syndrome_number(output);
    (void)firmware::ResetManager::_parse_cvxfwreset_output(output);

    const auto words = device::midv_part_words(core::split(output, "\n"));
    const std::string text = device::midv_text_from_words(words);
    for (const std::string& candidate : {text, core::latin1_to_utf8(output)}) {
        try {
            const auto parsed = device::RegisterOperations::_parse_json_with_fallback_strategies(candidate);
            if (parsed.document.has_value() == parsed.error.has_value()) std::abort();
            if (parsed.document && !parsed.document->is_object()) std::abort();
            if (parsed.document) (void)parsed.document->dump(2, ' ', true);
        } catch (const device::MidvParseError&) {
            // Too deep a document: the read reports it as a parse failure.
        }
    }
    return 0;
}
