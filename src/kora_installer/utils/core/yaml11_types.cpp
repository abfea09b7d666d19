/*
 * Sorts an unquoted scalar into a YAML 1.1 type by its form alone, trying a fixed table of
 * patterns in turn and falling back to text when none fits.
 */
#include "kora_installer/utils/core/yaml11_types.hpp"

#include <array>
#include <utility>

#include "kora_installer/utils/core/regex.hpp"

namespace kora_installer::utils::core {
namespace {

struct ImplicitResolver {
    Yaml11Type type;
    Regex pattern;
};

// In the order a reader tries them; the first whole match decides.
const std::array<ImplicitResolver, 7>& implicit_resolvers() {
    // Built on the first call and shared by later ones; C++ guarantees that concurrent first calls
    // initialize it once.
    static const std::array<ImplicitResolver, 7> resolvers{{
        {Yaml11Type::BOOL,
         Regex("yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF")},
        {Yaml11Type::FLOAT, Regex("[-+]?[0-9][0-9_]*\\.[0-9_]*(?:[eE][-+][0-9]+)?"
                                  "|\\.[0-9][0-9_]*(?:[eE][-+][0-9]+)?"
                                  "|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*"
                                  "|[-+]?\\.(?:inf|Inf|INF)"
                                  "|\\.(?:nan|NaN|NAN)")},
        {Yaml11Type::INT, Regex("[-+]?0b[0-1_]+"
                                "|[-+]?0[0-7_]+"
                                "|[-+]?(?:0|[1-9][0-9_]*)"
                                "|[-+]?0x[0-9a-fA-F_]+"
                                "|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+")},
        {Yaml11Type::MERGE, Regex("<<")},
        {Yaml11Type::NULL_VALUE, Regex("~|null|Null|NULL|")},
        {Yaml11Type::TIMESTAMP, Regex("[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]"
                                      "|[0-9][0-9][0-9][0-9]-[0-9][0-9]?-[0-9][0-9]?"
                                      "(?:[Tt]|[ \\t]+)[0-9][0-9]?"
                                      ":[0-9][0-9]:[0-9][0-9](?:\\.[0-9]*)?"
                                      "(?:[ \\t]*(?:Z|[-+][0-9][0-9]?(?::[0-9][0-9])?))?")},
        {Yaml11Type::VALUE, Regex("=")},
    }};
    return resolvers;
}

}  // namespace

Yaml11Type resolve_plain_scalar(std::string_view text) {
    for (const auto& resolver : implicit_resolvers()) {
        // The match must cover the whole text: the null pattern ends in an empty alternative,
        // which would otherwise succeed at the start of any scalar.
        if (resolver.pattern.fullmatch(text)) return resolver.type;
    }
    // Number-like texts can end here too: "1.5e3" lacks the sign the exponent needs, and "089" has
    // digits too high for octal and a leading zero that decimal refuses.
    return Yaml11Type::STR;
}

}  // namespace kora_installer::utils::core
