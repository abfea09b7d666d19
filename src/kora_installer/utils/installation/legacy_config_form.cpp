// The older text form of the configuration file: shell-like NAME=value lines and name() functions, where
// lines that begin with a card's "TBUS<N>_" prefix are meant for that card alone.
#include <cerrno>
#include <utility>
#include <vector>

#include "kora_installer/utils/core/exit_request.hpp"
#include "kora_installer/utils/core/fd_io.hpp"
#include "kora_installer/utils/core/ordered_map.hpp"
#include "kora_installer/utils/core/os_error.hpp"
#include "kora_installer/utils/core/regex.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/core/utf8.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/installation/config_processor.hpp"

namespace kora_installer::utils::installation {
namespace {

// Divides the generated overrides from the lines carried over from the file.
constexpr std::string_view kMarkerLine = "# ORIGINAL-CONFIG-CONTENT";
constexpr std::string_view kWord = "[A-Za-z0-9_]+";

// Puts a backslash before each character that is not an ASCII letter, digit or underscore, so that
// the text matches literally inside a pattern. "TBUS0_" passes unchanged, while "A.B" becomes
// "A\.B".
std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// A file that does not exist prints an error and requests exit status 1. Other read errors, and
// text that is not UTF-8, throw ConfigError for the caller to report.
std::string read_config_text(const std::string& path) {
    const core::FileText file = core::read_whole_file(path);
    if (!file.text && file.error == ENOENT) {
        infrastructure::print("ERROR: File '" + path + "' not found.");
        core::request_exit(1);
    }
    if (!file.text) throw ConfigError(core::os_error_text(file.error, path));
    if (const auto bad = core::first_invalid_utf8(*file.text))
        throw ConfigError("Configuration file '" + path + "' is not UTF-8 text (byte " +
                          std::to_string(*bad) + ")");
    return *file.text;
}

}  // namespace

// Puts the card's own settings first, under their names without the prefix, then the marker, then
// the original lines that do not set those names. For "tbus0", the lines "A=1" and "TBUS0_A=2"
// give "A=2", a blank line, the marker and a blank line; both originals are dropped. A card
// without lines of its own gets the marker block followed by the whole file.
std::string _legacy_config_processor(const std::string& config_file_path, const std::string& tbus) {
    const std::string text = read_config_text(config_file_path);
    const std::string prefix = core::to_upper_ascii(tbus) + "_";
    // Group 1 is the name without the card's prefix and group 2 the value, which is stripped of
    // outer blanks before it is stored.
    const core::Regex variable_pattern("(?:" + escaped(prefix) + ")?(" + std::string(kWord) + ")=(.*)");
    const core::Regex method_pattern(escaped(prefix) + "(" + std::string(kWord) + ")\\(\\)");

    const std::vector<std::string> lines = _split_config_lines(text);
    // Both maps keep the first entry for a name; a later line for the same card and name does not
    // replace it.
    core::OrderedMap<std::string, std::string> variables;
    core::OrderedMap<std::string, std::vector<std::string>> methods;
    for (const auto& line : lines) {
        if (!core::starts_with(line, prefix)) continue;
        if (core::contains(line, "=")) {
            if (const auto match = variable_pattern.match(line);
                match && !variables.contains(*match->group(1)))
                variables.set(*match->group(1), core::strip(*match->group(2)));
        } else if (core::contains(line, "()")) {
            if (const auto match = method_pattern.match(line); match && !methods.contains(*match->group(1))) {
                // The wrapper gives the card's function its general name. "TBUS0_reset()" yields a
                // reset() whose body calls TBUS0_reset, and that function's definition is among
                // the lines carried over below, so those lines must stay.
                methods.set(*match->group(1), {*match->group(1) + "()", "{",
                                               "    " + core::replace_all(core::strip(line), "()", ""), "}"});
            }
        }
    }

    std::vector<std::string> result;
    for (const auto& [name, value] : variables) result.push_back(name + "=" + value);
    for (const auto& [name, wrapper] : methods) result.insert(result.end(), wrapper.begin(), wrapper.end());
    result.insert(result.end(), {"", std::string(kMarkerLine), ""});
    // A line that sets an overridden name, for every card or for this one, would undo the override.
    std::vector<core::Regex> overridden;
    // The closing "=" is part of the pattern, so overriding A leaves a line such as "AB=1" in
    // place.
    for (const auto& entry : variables)
        overridden.emplace_back("(?:" + escaped(prefix) + ")?" + escaped(entry.first) + "=");
    for (const auto& line : lines) {
        bool drop = false;
        for (const auto& pattern : overridden) drop = drop || pattern.match(line).has_value();
        if (!drop) result.push_back(line);
    }
    return core::join(result, "\n");
}

}  // namespace kora_installer::utils::installation
