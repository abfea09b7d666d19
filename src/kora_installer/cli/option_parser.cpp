/*
 * Reads a list of words against a parser spec and yields either the collected option values or a
 * ready exit with its status and texts. All words are first classified as option, value or end of
 * options; a second walk then lets each option take the values that follow it or are joined to it.
 * Problems, help and version leave that walk as private exception types, which the entry point
 * turns into exits. Alongside the values it records which word, and which byte in it, each value
 * came from. The spec and the words are referenced, not copied, so they must outlive the parse.
 */
#include "kora_installer/cli/option_parser.hpp"

#include <algorithm>
#include <utility>

#include "kora_installer/cli/help_formatter.hpp"
#include "kora_installer/utils/core/quoted_text.hpp"
#include "kora_installer/utils/core/regex.hpp"
#include "kora_installer/utils/core/text.hpp"

namespace kora_installer::cli {
namespace {

namespace core = utils::core;

// A failure of the parse as a whole ("unrecognized arguments", "ambiguous option").
struct UsageFailure {
    std::string message;
};

// A failure that concerns one option; reported as "argument -b/--image-bundle: <message>".
struct OptionFailure {
    // Points into the spec, not into the parser, so it is still valid when the exception is caught
    // after the parser is gone.
    const OptionSpec* option;
    std::string message;
};

// Thrown for help and version to abandon the remaining words. With "-h --unknown" the help page
// wins, because unknown words are reported only after the walk.
struct EarlyExit {
    ParserExit exit;
};

// One word read as an option: which one (none when no option goes by that name), by which name, and
// the value joined to it, if any.
struct OptionWord {
    // Null marks a word that looks like an option but matches no name.
    const OptionSpec* option = nullptr;
    std::string name;
    std::optional<std::string> joined_value;
    // Byte position of the joined value within the word: 6 for "--iso=x". It is 0 when there is no
    // joined value.
    std::size_t value_offset = 0;
};

enum class WordKind { kValue, kOption, kEndOfOptions };

struct ClassifiedWord {
    WordKind kind = WordKind::kValue;
    OptionWord option;
};

using NameTable = std::vector<std::pair<std::string, const OptionSpec*>>;

// Hidden options are entered too, so they parse although the help page omits them. The order of
// the spec is kept and shows in the "ambiguous option" message.
NameTable name_table(const ParserSpec& spec) {
    NameTable table;
    for (const OptionGroup& group : spec.groups)
        for (const OptionSpec& option : group.options)
            for (const std::string& name : option.names) table.emplace_back(name, &option);
    return table;
}

const OptionSpec* find_exact(const NameTable& table, std::string_view name) {
    const auto it =
        std::find_if(table.begin(), table.end(), [&](const auto& entry) { return entry.first == name; });
    return it == table.end() ? nullptr : it->second;
}

bool takes_no_value(const OptionSpec& option) {
    return option.kind == OptionKind::kHelp || option.kind == OptionKind::kVersion ||
           option.kind == OptionKind::kFlag;
}

// Lets "-5", "-1.5" and "-.5" pass as values when no option goes by that name.
bool looks_like_negative_number(std::string_view word) {
    static const core::Regex number(R"((*UCP)^-\d+$|^-\d*\.\d+$)");
    return number.match(word).has_value();
}

// Every reading of a word that is no exact name: a long word names each option that it begins, a short
// word names the short option of its first two characters with the rest as the joined value.
std::vector<OptionWord> candidate_options(const NameTable& table, const std::string& word) {
    std::vector<OptionWord> candidates;
    // Needs a word of at least two characters; the caller has already turned away the empty word
    // and the lone "-".
    if (word[1] == '-') {
        const std::size_t equals = word.find('=');
        const std::string prefix = word.substr(0, equals);
        std::optional<std::string> joined;
        std::size_t offset = 0;
        if (equals != std::string::npos) {
            joined = word.substr(equals + 1);
            offset = equals + 1;
        }
        // There is one candidate per matching name, so "--show-kora" is ambiguous when both
        // --show-kora-info and --show-kora-host-info are declared.
        for (const auto& [name, option] : table)
            if (name.starts_with(prefix)) candidates.push_back({option, name, joined, offset});
        return candidates;
    }
    const std::string short_name = word.substr(0, 2);
    for (const auto& [name, option] : table) {
        if (name == short_name) {
            // "-bfile" is read as "-b" with the value "file", which starts at byte 2.
            candidates.push_back({option, name, word.substr(2), 2});
        } else if (name.starts_with(word)) {
            candidates.push_back({option, name, std::nullopt, 0});
        }
    }
    return candidates;
}

// Returns nothing for a word that is to be treated as a value. Exact names are tried before
// abbreviations; otherwise "--pldm" would be ambiguous next to "--pldm-force".
std::optional<OptionWord> read_as_option(const NameTable& table, const std::string& word) {
    if (word.empty() || word.front() != '-') return std::nullopt;
    if (const OptionSpec* option = find_exact(table, word)) return OptionWord{option, word, std::nullopt, 0};
    if (word.size() == 1) return std::nullopt;
    // The same precedence for the form with "=": "--pldm=x" is settled here, before the prefix
    // search could find the longer name as well.
    if (const std::size_t equals = word.find('='); equals != std::string::npos) {
        const std::string name = word.substr(0, equals);
        if (const OptionSpec* option = find_exact(table, name))
            return OptionWord{option, name, word.substr(equals + 1), equals + 1};
    }
    std::vector<OptionWord> candidates = candidate_options(table, word);
    if (candidates.size() > 1) {
        std::vector<std::string> names;
        for (const OptionWord& candidate : candidates) names.push_back(candidate.name);
        throw UsageFailure{"ambiguous option: " + word + " could match " + core::join(names, ", ")};
    }
    if (candidates.size() == 1) return std::move(candidates.front());
    // Asked only after no name matched. A word with a blank in it is more likely a text than a
    // mistyped option, so it remains usable as a value.
    if (looks_like_negative_number(word) || core::contains(word, " ")) return std::nullopt;
    // Still an option word, so it ends a run of list values instead of being swallowed by it, and
    // is later reported as unrecognized.
    return OptionWord{nullptr, word, std::nullopt, 0};
}

// Gives exactly one entry per word, so both vectors can be read with the same index. After the
// first "--" each word is a value, even one with a leading dash.
std::vector<ClassifiedWord> classify(const NameTable& table, const std::vector<std::string>& words) {
    std::vector<ClassifiedWord> classified;
    bool options_ended = false;
    for (const std::string& word : words) {
        if (options_ended) {
            classified.push_back({WordKind::kValue, {}});
        } else if (word == "--") {
            options_ended = true;
            classified.push_back({WordKind::kEndOfOptions, {}});
        } else if (auto option = read_as_option(table, word)) {
            classified.push_back({WordKind::kOption, std::move(*option)});
        } else {
            classified.push_back({WordKind::kValue, {}});
        }
    }
    return classified;
}

// What int() accepts, as its canonical digits; values beyond 64 bits are kept as digits.
std::optional<std::string> integer_text(std::string_view text) {
    if (const auto value = core::parse_int(text)) return std::to_string(*value);
    const std::string trimmed = core::strip(text);
    // Reached when the number did not parse as 64 bits. Keeping its digits makes a huge number
    // fail as an "invalid choice" and not as an "invalid int value".
    if (trimmed.starts_with('-')) {
        const std::string rest = trimmed.substr(1);
        // A digit must follow the sign directly, so "- 5" and "-+5" are no integers.
        if (rest.empty() || rest.front() < '0' || rest.front() > '9') return std::nullopt;
        const auto digits = core::parse_unsigned_digits(rest);
        return digits ? std::optional<std::string>("-" + *digits) : std::nullopt;
    }
    return core::parse_unsigned_digits(trimmed);
}

std::string choices_text(const OptionSpec& option) {
    std::vector<std::string> texts;
    for (const long long choice : option.choices) texts.push_back(std::to_string(choice));
    return core::join(texts, ", ");
}

// One option with its values, held back until the whole word has been read; `sources` runs
// parallel to `values`.
struct TakenOption {
    const OptionSpec* option;
    std::vector<std::string> values;
    std::vector<ValueSource> sources;
};

// For a single run, as the result is moved out. Members are initialized in the order of their
// declaration, so `table_` must stay before `classified_`, which is built from it. An ambiguous
// word already throws in the constructor.
class Parser {
  public:
    Parser(const ParserSpec& spec, const std::vector<std::string>& words)
        : spec_(spec), words_(words), table_(name_table(spec)), classified_(classify(table_, words)) {}

    ParsedOptions run() {
        for (std::size_t index = 0; index < words_.size();) {
            if (classified_[index].kind == WordKind::kOption) {
                index = consume_option(index);
            } else {
                // No positional words are accepted, so a value that no option took lands here, and
                // so does "--" itself. They are reported together, in their order.
                unrecognized_.push_back(words_[index++]);
            }
        }
        if (!unrecognized_.empty())
            throw UsageFailure{"unrecognized arguments: " + core::join(unrecognized_, " ")};
        return std::move(parsed_);
    }

  private:
    // Takes the option at `index` with its values and returns the index of the next unread word.
    std::size_t consume_option(std::size_t index) {
        // A copy, because the loop replaces it while it moves through bundled short options.
        OptionWord word = classified_[index].option;
        if (word.option == nullptr) {
            unrecognized_.push_back(words_[index]);
            return index + 1;
        }
        std::vector<TakenOption> taken;
        std::size_t next = index + 1;
        // Each pass handles one option of the word. For "-xb file", with x a flag and b taking a
        // value, the first pass stores x and the second finds b without a joined value, so it
        // takes "file" from the next word.
        while (true) {
            const OptionSpec& option = *word.option;
            if (!word.joined_value) {
                const std::size_t count = count_values(option, index + 1);
                TakenOption entry{&option, {}, {}};
                for (std::size_t k = index + 1; k < index + 1 + count; ++k) {
                    entry.values.push_back(words_[k]);
                    entry.sources.push_back({k, 0});
                }
                taken.push_back(std::move(entry));
                next = index + 1 + count;
                break;
            }
            if (!takes_no_value(option)) {
                // A joined value is the only one for this occurrence: a list option written with
                // "=" does not go on to take the words after it.
                taken.push_back({&option, {*word.joined_value}, {{index, word.value_offset}}});
                break;
            }
            // Only a short flag may be followed by more letters. "--runtime=yes" is refused
            // because a flag has no use for the value.
            const bool bundled_short = word.name[1] != '-' && !word.joined_value->empty();
            if (!bundled_short)
                throw OptionFailure{&option,
                                    "ignored explicit argument " + core::repr_text(*word.joined_value)};
            taken.push_back({&option, {}, {}});
            word = next_bundled_flag(word);
        }
        // Applied after the whole word proved readable, so "-hX" with an unknown X is an error and
        // does not print the help page.
        for (const TakenOption& entry : taken) take(entry);
        return next;
    }

    // "-hv": after a flag, the rest of the word is read as more short options.
    OptionWord next_bundled_flag(const OptionWord& word) const {
        const std::string& rest = *word.joined_value;
        // Bytes of the form 10xxxxxx continue a UTF-8 character. Skipping them keeps a multi-byte
        // character whole, both in the name looked up and in the rest.
        std::size_t length = 1;
        while (length < rest.size() && (static_cast<unsigned char>(rest[length]) & 0xc0) == 0x80) ++length;
        std::string name = "-";
        name.append(rest, 0, length);
        const OptionSpec* option = find_exact(table_, name);
        if (option == nullptr)
            throw OptionFailure{word.option, "ignored explicit argument " + core::repr_text(rest)};
        // The offset still counts from the start of the original word: in "-xbfoo" the rest after
        // x starts at byte 2, and the value "foo" of b at byte 3.
        OptionWord bundled{option, name, std::nullopt, word.value_offset + length};
        if (length < rest.size()) bundled.joined_value = rest.substr(length);
        return bundled;
    }

    // `from` is the word after the option and may lie past the end, which counts as no value. A
    // list takes words up to the next option or "--".
    std::size_t count_values(const OptionSpec& option, std::size_t from) const {
        const auto is_value = [&](std::size_t k) {
            return k < classified_.size() && classified_[k].kind == WordKind::kValue;
        };
        if (takes_no_value(option)) return 0;
        if (option.kind != OptionKind::kList) {
            if (!is_value(from)) throw OptionFailure{&option, "expected one argument"};
            return 1;
        }
        std::size_t count = 0;
        while (is_value(from + count)) ++count;
        if (count == 0) throw OptionFailure{&option, "expected at least one argument"};
        return count;
    }

    // For a repeated option the last text, list or integer replaces the earlier one, while the
    // append kind collects them.
    void take(const TakenOption& entry) {
        const OptionSpec& option = *entry.option;
        switch (option.kind) {
            case OptionKind::kHelp:
                throw EarlyExit{{0, format_help(spec_), ""}};
            case OptionKind::kVersion:
                throw EarlyExit{{0, format_version(spec_), ""}};
            case OptionKind::kFlag:
                parsed_.flags.insert(option.dest);
                break;
            case OptionKind::kText:
                parsed_.texts[option.dest] = entry.values.front();
                break;
            case OptionKind::kList:
                parsed_.lists[option.dest] = entry.values;
                break;
            case OptionKind::kAppend:
                parsed_.lists[option.dest].push_back(entry.values.front());
                break;
            case OptionKind::kIntChoice:
                parsed_.integers[option.dest] = choice_value(option, entry.values.front());
        }
        if (entry.sources.empty()) return;
        // Sources pile up even where the value itself was replaced, so each place where a value
        // was typed can still be found in the words.
        auto& sources = parsed_.sources[option.dest];
        sources.insert(sources.end(), entry.sources.begin(), entry.sources.end());
    }

    static long long choice_value(const OptionSpec& option, const std::string& value) {
        const std::optional<std::string> number = integer_text(value);
        if (!number) throw OptionFailure{&option, "invalid int value: " + core::repr_text(value)};
        // Compared as canonical text, which lets a number too large for 64 bits fail to match
        // without any conversion.
        for (const long long choice : option.choices)
            if (std::to_string(choice) == *number) return choice;
        throw OptionFailure{&option,
                            "invalid choice: " + *number + " (choose from " + choices_text(option) + ")"};
    }

    const ParserSpec& spec_;
    const std::vector<std::string>& words_;
    NameTable table_;
    std::vector<ClassifiedWord> classified_;
    std::vector<std::string> unrecognized_;
    ParsedOptions parsed_;
};

}  // namespace

// Nothing means that the option was not given; "--iso=" yields an empty text instead. The two
// lookups below follow the same rule.
std::optional<std::string> ParsedOptions::text(const std::string& dest) const {
    const auto it = texts.find(dest);
    return it == texts.end() ? std::nullopt : std::optional(it->second);
}

std::optional<std::vector<std::string>> ParsedOptions::list(const std::string& dest) const {
    const auto it = lists.find(dest);
    return it == lists.end() ? std::nullopt : std::optional(it->second);
}

std::optional<long long> ParsedOptions::integer(const std::string& dest) const {
    const auto it = integers.find(dest);
    return it == integers.end() ? std::nullopt : std::optional(it->second);
}

// Status 2 with the usage and the error on the error stream; the text for standard output stays
// empty.
ParserExit usage_error(const ParserSpec& spec, std::string_view message) {
    return {2, "", format_usage(spec) + spec.prog + ": error: " + std::string(message) + "\n"};
}

// The parser's own exception types all end here. An option's failure is prefixed with all its
// names, as in "argument -b/--image-bundle: expected one argument".
ParseOutcome parse_options(const ParserSpec& spec, const std::vector<std::string>& words) {
    try {
        return Parser(spec, words).run();
    } catch (const UsageFailure& failure) {
        return usage_error(spec, failure.message);
    } catch (const OptionFailure& failure) {
        return usage_error(spec,
                           "argument " + core::join(failure.option->names, "/") + ": " + failure.message);
    } catch (const EarlyExit& early) {
        return early.exit;
    }
}

}  // namespace kora_installer::cli
