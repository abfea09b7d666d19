// The declarative table of a command line: its options, their kinds and their help, grouped as the help
// page shows them. The option parser and the help layout both read it; nothing here parses or prints.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kora_installer::cli {

enum class OptionKind {
    kHelp,       // prints the help page, status 0
    kVersion,    // prints the version text, status 0
    kFlag,       // no value
    kText,       // one value; a repeat replaces it
    kList,       // one or more values, up to the next option; a repeat replaces the whole list
    kAppend,     // one value per occurrence, collected in order
    kIntChoice,  // one value read as an integer, which must be one of `choices`
};

struct OptionSpec {
    std::vector<std::string> names;  // "-b", "--image-bundle"; the first one is used in the usage line
    std::string dest;                // key of the parsed value
    OptionKind kind = OptionKind::kText;
    std::string help;
    std::optional<std::string> metavar;  // shown for the value; default: dest upper-cased, or the choices
    std::vector<long long> choices;
    bool hidden = false;  // parsed, but absent from the usage line and the help page
};

struct OptionGroup {
    std::string title;
    std::optional<std::string> description;
    std::vector<OptionSpec> options;
};

struct HelpLayout {
    std::size_t width = 78;  // the usual terminal width of 80 less a margin of 2
    std::size_t max_help_position = 24;
    std::size_t indent_increment = 2;
};

struct ParserSpec {
    std::string prog;
    std::optional<std::string> description;
    std::string version_text;
    HelpLayout layout;
    std::vector<OptionGroup> groups;  // in help order; options are defined in this order too
};

}  // namespace kora_installer::cli
