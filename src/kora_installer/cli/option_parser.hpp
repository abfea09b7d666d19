// Parsing a command line against its option table, the way the usual option parsers of scripting
// languages do it, so that users' habits carry over: long options may be abbreviated to any unambiguous
// prefix and joined to their value by "="; short options may carry their value attached ("-bFILE") and
// flags may be bundled ("-hv"); a word that begins with "-" is an option unless it reads as a negative
// number or holds a blank. Nothing here prints: help, version and usage errors come back as the text to
// show and the status to end with.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kora_installer/cli/option_spec.hpp"

namespace kora_installer::cli {

// Where the text of one value starts: the index of the word among the parsed words, and the byte at
// which the value begins inside it (after "=" or after an attached short option).
struct ValueSource {
    std::size_t word = 0;
    std::size_t offset = 0;
    bool operator==(const ValueSource&) const = default;
};

// The options that were given, by dest; an option never given has no entry.
struct ParsedOptions {
    std::set<std::string> flags;
    std::map<std::string, std::string> texts;
    std::map<std::string, std::vector<std::string>> lists;  // list and append options
    std::map<std::string, long long> integers;
    // Every value taken for the option, earlier ones that a repeat replaced included.
    std::map<std::string, std::vector<ValueSource>> sources;

    bool flag(const std::string& dest) const { return flags.contains(dest); }
    std::optional<std::string> text(const std::string& dest) const;
    std::optional<std::vector<std::string>> list(const std::string& dest) const;
    std::optional<long long> integer(const std::string& dest) const;
};

// The end of the run that parsing decided: what to print on each stream, and the status.
struct ParserExit {
    int status = 0;
    std::string out;
    std::string err;
};

using ParseOutcome = std::variant<ParsedOptions, ParserExit>;

// Words are the arguments after the program name. Words are classified first, so an ambiguous prefix
// anywhere is reported before anything else; then the options are taken left to right, so help, version
// and a bad value end the parse where they stand; words that are no option nor value of one are
// reported last, all together, as unrecognised.
ParseOutcome parse_options(const ParserSpec& spec, const std::vector<std::string>& words);

// The usage summary, then "<prog>: error: <message>", on standard error with status 2.
ParserExit usage_error(const ParserSpec& spec, std::string_view message);

}  // namespace kora_installer::cli
