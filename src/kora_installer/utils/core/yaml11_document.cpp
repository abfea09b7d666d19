/*
 * Turns a YAML 1.1 text into a tree of typed nodes in two passes. Parser drives libyaml's events
 * into a graph of raw nodes that hold only tag, text and children; an alias becomes another
 * pointer to the same raw node, and cycles or excessive nesting are refused there. Constructor
 * then walks that graph, converts scalars by their tags and resolves merge keys and duplicate
 * keys. It caches results by raw node address, so shared nodes stay shared and the raw graph must
 * outlive the walk. Problems found in either pass end the load with a YamlReadError.
 */
#include "kora_installer/utils/core/yaml11_document.hpp"

#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>

#include "kora_installer/utils/core/regex.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/core/yaml11_types.hpp"

namespace kora_installer::utils::core {
namespace {

constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";
// Deeper nesting than any configuration has; the limits keep a hostile file from exhausting the stack.
// Aliases let a node reach further than its nesting shows, so the longest path through aliases (the
// node's height) is bounded too: every walk over the document is then bounded by it.
constexpr int kMaxDepth = 256;
constexpr std::size_t kMaxHeight = 1000;

// Being noreturn, it can end a branch that has no value to give, such as the default case of
// Parser::node.
[[noreturn]] void fail(const std::string& text) {
    throw YamlReadError(text);
}

// The document as the parser's events describe it, before any value is constructed.
struct RawNode {
    enum class Kind { SCALAR, SEQUENCE, MAPPING } kind = Kind::SCALAR;
    std::string tag;                                 // full tag, resolved for untagged nodes
    std::string value;                               // scalars
    std::vector<std::shared_ptr<RawNode>> children;  // mappings: key, value, key, value, ...
    std::size_t line = 0;
    // Longest path down to a leaf, counted in nodes: 1 for a scalar, one more than the highest
    // child for a container. An aliased child counts with its full height, although it adds
    // nothing to the nesting depth.
    std::size_t height = 1;
};
using RawPtr = std::shared_ptr<RawNode>;

std::string tag_of(Yaml11Type type) {
    switch (type) {
        case Yaml11Type::BOOL:
            return std::string(kTagPrefix) + "bool";
        case Yaml11Type::FLOAT:
            return std::string(kTagPrefix) + "float";
        case Yaml11Type::INT:
            return std::string(kTagPrefix) + "int";
        case Yaml11Type::MERGE:
            return std::string(kTagPrefix) + "merge";
        case Yaml11Type::NULL_VALUE:
            return std::string(kTagPrefix) + "null";
        case Yaml11Type::TIMESTAMP:
            return std::string(kTagPrefix) + "timestamp";
        case Yaml11Type::VALUE:
            return std::string(kTagPrefix) + "value";
        case Yaml11Type::STR:
            break;
    }
    return std::string(kTagPrefix) + "str";
}

// Holds at most one libyaml event at a time, in event_, and every method works on that current
// event. Moving on frees it, so whatever is needed later must be copied out first.
class Parser {
  public:
    explicit Parser(std::string_view text) {
        if (!yaml_parser_initialize(&parser_)) fail("cannot start the YAML reader");
        // libyaml keeps a pointer to the text instead of copying it, so the text must stay alive
        // until the last event has been read.
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size());
    }
    ~Parser() {
        if (has_event_) yaml_event_delete(&event_);
        yaml_parser_delete(&parser_);
    }
    // A copy would share libyaml's internal buffers and free them a second time.
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // The stream's one document, or null for an empty stream.
    RawPtr document() {
        expect(YAML_STREAM_START_EVENT);
        next();
        if (event_.type == YAML_STREAM_END_EVENT) return nullptr;
        // Saved now because the event is gone by the time the error about a second document needs
        // this line; libyaml counts lines from 0.
        const std::size_t start_line = event_.start_mark.line + 1;
        // Steps past the document start, because node() expects the first event of its node to be
        // current already.
        next();
        RawPtr root = node(0);
        expect(YAML_DOCUMENT_END_EVENT);
        next();
        if (event_.type != YAML_STREAM_END_EVENT)
            fail("expected a single document in the stream, but found another document (line " +
                 std::to_string(event_.start_mark.line + 1) + ", first document at line " +
                 std::to_string(start_line) + ")");
        return root;
    }

  private:
    void next() {
        if (has_event_) yaml_event_delete(&event_);
        // Cleared before parsing: if the parse fails and throws, the destructor must not delete an
        // event that was never filled.
        has_event_ = false;
        if (!yaml_parser_parse(&parser_, &event_)) {
            std::string text = parser_.problem ? parser_.problem : "unreadable YAML";
            if (parser_.context) text = std::string(parser_.context) + ": " + text;
            fail(text + " (line " + std::to_string(parser_.problem_mark.line + 1) + ", column " +
                 std::to_string(parser_.problem_mark.column + 1) + ")");
        }
        has_event_ = true;
    }
    void expect(yaml_event_type_t type) {
        next();
        if (event_.type != type) fail("unexpected YAML structure");
    }

    static std::string text_of(const yaml_char_t* text) {
        return text ? reinterpret_cast<const char*>(text) : std::string();
    }

    void remember(const yaml_char_t* anchor, const RawPtr& node) {
        // Using an anchor name again replaces the earlier node, as YAML allows; aliases read
        // before that keep the node they were resolved to.
        if (anchor) anchors_[text_of(anchor)] = node;
    }

    // The node that starts with the current event; on return the current event is its last one.
    RawPtr node(int depth) {
        // The root has depth 0, so 257 nested levels pass and the next one is refused before
        // recursion goes further.
        if (depth > kMaxDepth) fail("the document is nested too deeply");
        auto raw = std::make_shared<RawNode>();
        raw->line = event_.start_mark.line + 1;
        switch (event_.type) {
            case YAML_ALIAS_EVENT: {
                const auto found = anchors_.find(text_of(event_.data.alias.anchor));
                if (found == anchors_.end())
                    fail("found undefined alias '" + text_of(event_.data.alias.anchor) + "' (line " +
                         std::to_string(raw->line) + ")");
                // An alias of a node still open would make the document contain itself.
                if (open_.count(found->second.get()))
                    fail("a recursive structure is not supported (line " + std::to_string(raw->line) + ")");
                // The same node is handed out, not a copy, so its address identifies it when
                // Constructor looks up finished work.
                return found->second;
            }
            case YAML_SCALAR_EVENT: {
                const auto& scalar = event_.data.scalar;
                // The length is passed explicitly because a double-quoted scalar may contain a NUL
                // through an escape, which would cut a C string short.
                raw->value.assign(reinterpret_cast<const char*>(scalar.value), scalar.length);
                const std::string tag = text_of(scalar.tag);
                // Only plain scalars are resolved by their look: an unquoted yes goes to the
                // resolver, while a quoted "yes" arrives without plain_implicit and becomes a
                // string below.
                if (tag.empty() && scalar.plain_implicit) {
                    raw->tag = tag_of(resolve_plain_scalar(raw->value));
                } else if (tag.empty() || tag == "!") {
                    raw->tag = std::string(kTagPrefix) + "str";
                } else {
                    // Any other explicit tag is kept unchecked; Constructor refuses it later if it
                    // has no conversion for it.
                    raw->tag = tag;
                }
                remember(scalar.anchor, raw);
                return raw;
            }
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT: {
                const bool is_sequence = event_.type == YAML_SEQUENCE_START_EVENT;
                raw->kind = is_sequence ? RawNode::Kind::SEQUENCE : RawNode::Kind::MAPPING;
                // Points into the current event, so it has to be used before next() is called in
                // the loop below.
                const yaml_char_t* tag =
                    is_sequence ? event_.data.sequence_start.tag : event_.data.mapping_start.tag;
                raw->tag = text_of(tag);
                if (raw->tag.empty() || raw->tag == "!")
                    raw->tag = std::string(kTagPrefix) + (is_sequence ? "seq" : "map");
                // Registered before the children, as a reader does, so an alias inside refers to it.
                remember(is_sequence ? event_.data.sequence_start.anchor : event_.data.mapping_start.anchor,
                         raw);
                const auto end = is_sequence ? YAML_SEQUENCE_END_EVENT : YAML_MAPPING_END_EVENT;
                // From here until the erase below the node counts as open, which is how an alias
                // among its own descendants is recognised as a cycle.
                open_.insert(raw.get());
                // Each node() call returns with its own last event still current, so next() moves
                // on to either the following sibling or the end event.
                for (next(); event_.type != end; next()) {
                    raw->children.push_back(node(depth + 1));
                    raw->height = std::max(raw->height, raw->children.back()->height + 1);
                }
                // Nesting depth alone would miss chains such as a: &a [1], b: &b [*a], c: &c [*b],
                // where each step adds one to the height while the depth stays the same.
                // Constructor recurses along exactly such paths.
                if (raw->height > kMaxHeight)
                    fail("the document's aliases nest too deeply (line " + std::to_string(raw->line) + ")");
                open_.erase(raw.get());
                return raw;
            }
            default:
                fail("unexpected YAML structure");
        }
    }

    yaml_parser_t parser_{};
    yaml_event_t event_{};
    bool has_event_ = false;
    // Shares ownership of the anchored nodes, so a later alias can still reach them.
    std::map<std::string, RawPtr> anchors_;
    // Compared by address only; the nodes are kept alive by the node() calls still building them.
    std::set<const RawNode*> open_;
};

// Unsigned integers of any length, in base 10^9 limbs, least significant first.
class BigUnsigned {
  public:
    // Replaces the number by number * factor + addend. With the limb 999999999, factor 10 and
    // addend 5, the product is 9999999995: the limb becomes 999999995 and the carry 9 becomes a
    // new limb. The 64-bit intermediate cannot overflow, since a limb is below 10^9 and the factor
    // below 2^32.
    void multiply_add(std::uint32_t factor, std::uint32_t addend) {
        std::uint64_t carry = addend;
        for (auto& limb : limbs_) {
            const std::uint64_t value = std::uint64_t{limb} * factor + carry;
            limb = static_cast<std::uint32_t>(value % kBase);
            carry = value / kBase;
        }
        // A zero carry adds no limb, so a number built from zeros alone has an empty limb list;
        // is_zero() and decimal() both accept that.
        while (carry) {
            limbs_.push_back(static_cast<std::uint32_t>(carry % kBase));
            carry /= kBase;
        }
    }
    bool is_zero() const {
        return std::all_of(limbs_.begin(), limbs_.end(), [](auto limb) { return limb == 0; });
    }
    std::string decimal() const {
        std::size_t top = limbs_.size();
        while (top > 0 && limbs_[top - 1] == 0) --top;
        if (top == 0) return "0";
        std::string out = std::to_string(limbs_[top - 1]);
        for (std::size_t i = top - 1; i-- > 0;) {
            const std::string part = std::to_string(limbs_[i]);
            // Lower limbs need their leading zeros: the limbs {5, 1} mean 1000000005, not 15.
            out += std::string(9 - part.size(), '0') + part;
        }
        return out;
    }

  private:
    static constexpr std::uint64_t kBase = 1000000000;
    std::vector<std::uint32_t> limbs_;
};

// Builds the number from the left, multiplying by the base before adding each digit: "1F" in base
// 16 gives 1, then 1 * 16 + 15 = 31. No digits at all, as after a bare "0x", or a digit too large
// for the base gives nullopt.
std::optional<BigUnsigned> digits_value(std::string_view digits, int base) {
    if (digits.empty()) return std::nullopt;
    BigUnsigned value;
    for (const char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0 || digit >= base) return std::nullopt;
        value.multiply_add(static_cast<std::uint32_t>(base), static_cast<std::uint32_t>(digit));
    }
    return value;
}

std::string without_underscores(std::string_view text) {
    std::string out;
    for (const char c : text)
        if (c != '_') out.push_back(c);
    return out;
}

// Sign first, then "0", 0b, 0x, a leading 0 (octal), base 60 with colons, else decimal.
std::optional<std::string> construct_int(std::string_view text) {
    std::string value = without_underscores(text);
    bool negative = false;
    if (!value.empty() && (value[0] == '-' || value[0] == '+')) {
        negative = value[0] == '-';
        value.erase(0, 1);
    }
    std::optional<BigUnsigned> number;
    if (value == "0") {
        number = BigUnsigned{};
    } else if (starts_with(value, "0b")) {
        number = digits_value(std::string_view(value).substr(2), 2);
    } else if (starts_with(value, "0x")) {
        // The prefixed forms must be tested before the plain leading zero, or the octal branch
        // would take them and fail on the letter.
        number = digits_value(std::string_view(value).substr(2), 16);
    } else if (starts_with(value, "0")) {
        // The leading zero itself is harmless as an octal digit: "010" gives 8, while "08" is
        // refused because 8 is no octal digit.
        number = digits_value(value, 8);
    } else if (contains(value, ":")) {
        // Each further part multiplies what came before by 60: "1:30:00" goes from 1 to 90 to
        // 5400.
        const auto parts = split(value, ":");
        number = digits_value(parts.front(), 10);
        for (std::size_t i = 1; number && i < parts.size(); ++i) {
            const auto part = parse_int(parts[i]);
            if (!part || *part < 0 || parts[i].empty() || parts[i][0] == '+') return std::nullopt;
            number->multiply_add(60, static_cast<std::uint32_t>(*part));
        }
    } else {
        number = digits_value(value, 10);
    }
    if (!number) return std::nullopt;
    // The sign is dropped for zero, so "-0" and "0" give the same text; numeric_key relies on one
    // spelling per integer.
    return (negative && !number->is_zero() ? "-" : "") + number->decimal();
}

std::optional<double> parse_double(std::string_view text) {
    double value = 0.0;
    const auto* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    // The whole text has to be consumed: "1.5x" stops at the x and is refused. A value outside the
    // range of a double is refused too, through the error code.
    if (text.empty() || result.ec != std::errc() || result.ptr != end) return std::nullopt;
    return value;
}

std::optional<double> construct_float(std::string_view text) {
    std::string value = to_lower_ascii(without_underscores(text));
    double sign = 1.0;
    if (!value.empty() && (value[0] == '-' || value[0] == '+')) {
        if (value[0] == '-') sign = -1.0;
        // The sign is taken off here because std::from_chars does not accept a leading "+".
        value.erase(0, 1);
    }
    if (value == ".inf") return sign * std::numeric_limits<double>::infinity();
    if (value == ".nan") return std::numeric_limits<double>::quiet_NaN();
    if (contains(value, ":")) {
        auto parts = split(value, ":");
        // Reversed so that the last part has weight 1 and each earlier one 60 times more: "1:30.5"
        // gives 30.5 + 1 * 60 = 90.5.
        std::reverse(parts.begin(), parts.end());
        double total = 0.0;
        double base = 1.0;
        for (const auto& part : parts) {
            const auto digit = parse_double(part);
            if (!digit) return std::nullopt;
            total += *digit * base;
            base *= 60;
        }
        return sign * total;
    }
    const auto number = parse_double(value);
    if (!number) return std::nullopt;
    return sign * *number;
}

// The month must be 1 to 12, since it indexes the table. Century years are leap years only when
// divisible by 400: February has 29 days in 2000 but 28 in 1900.
int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

std::string two_digits(int value) {
    return (value < 10 ? "0" : "") + std::to_string(value);
}

// Checks the parts of a date or date-time and writes them back in one padded form, so "2001-1-2
// 3:04:05" becomes "2001-01-02 03:04:05". Nullopt means that the text has another shape or names
// an impossible date, time or offset.
std::optional<YamlNode> construct_timestamp(std::string_view text) {
    static const Regex pattern(
        "([0-9]{4})-([0-9][0-9]?)-([0-9][0-9]?)"
        "(?:(?:[Tt]|[ \\t]+)([0-9][0-9]?):([0-9][0-9]):([0-9][0-9])(?:\\.([0-9]*))?"
        "(?:[ \\t]*(Z|([-+])([0-9][0-9]?)(?::([0-9][0-9]))?))?)?");
    const auto match = pattern.fullmatch(text);
    if (!match) return std::nullopt;
    // May be called only for groups that took part in the match, as it dereferences the group; the
    // pattern guarantees one to four digits, which std::stoi can hold.
    const auto number = [&](std::size_t group) { return std::stoi(*match->group(group)); };
    const int year = number(1);
    const int month = number(2);
    const int day = number(3);
    // The order matters: the month range is settled before days_in_month uses the month as an
    // index.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month))
        return std::nullopt;
    YamlNode node;
    char date[40];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", year, month, day);
    node.text = date;
    if (!match->group(4)) {
        node.kind = YamlNode::Kind::DATE;
        return node;
    }
    const int hour = number(4);
    const int minute = number(5);
    const int second = number(6);
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    node.kind = YamlNode::Kind::DATETIME;
    node.text += " " + two_digits(hour) + ":" + two_digits(minute) + ":" + two_digits(second);
    // The fraction is cut, not rounded, to six digits and filled up with zeros: "5" becomes
    // "500000" and "1234567" becomes "123456". An all-zero fraction is left out of the text.
    std::string fraction = match->group(7).value_or("").substr(0, 6);
    fraction.resize(6, '0');
    if (fraction != "000000") node.text += "." + fraction;
    if (match->group(9)) {
        const int tz_hour = number(10);
        const int tz_minute = match->group(11) ? number(11) : 0;
        if (tz_hour * 60 + tz_minute >= 24 * 60) return std::nullopt;
        // Going through total minutes normalises an offset with more than 59 minutes: "+1:90" is
        // 150 minutes and is written "+02:30". The time itself is not shifted, and a zero offset
        // gets a plus sign.
        const int total = tz_hour * 60 + tz_minute;
        const bool negative = *match->group(9) == "-" && total != 0;
        node.text += (negative ? "-" : "+") + two_digits(total / 60) + ":" + two_digits(total % 60);
    } else if (match->group(8)) {
        node.text += "+00:00";
    }
    return node;
}

class Constructor {
  public:
    YamlNodePtr construct(const RawPtr& raw) {
        // A node reached through several aliases is built once and its result shared. Without
        // this, nested aliases that each refer twice to the level below would double the work at
        // every level.
        if (const auto done = done_.find(raw.get()); done != done_.end()) return done->second;
        YamlNodePtr node;
        switch (raw->kind) {
            case RawNode::Kind::SCALAR:
                node = scalar(*raw);
                break;
            case RawNode::Kind::SEQUENCE:
                node = sequence(*raw);
                break;
            case RawNode::Kind::MAPPING:
                node = mapping(raw);
                break;
        }
        done_.emplace(raw.get(), node);
        return node;
    }

  private:
    using Entries = std::vector<std::pair<YamlNodePtr, RawPtr>>;

    [[noreturn]] static void refuse(const RawNode& raw, const std::string& what) {
        fail(what + " (line " + std::to_string(raw.line) + ")");
    }

    static bool has_tag(const RawNode& raw, std::string_view name) {
        // With the length equal to prefix plus name, matching both ends means that the entire tag
        // matches, without building a string.
        return raw.tag.size() == kTagPrefix.size() + name.size() && starts_with(raw.tag, kTagPrefix) &&
               ends_with(raw.tag, name);
    }

    static YamlNodePtr scalar(const RawNode& raw) {
        auto node = std::make_shared<YamlNode>();
        const std::string_view text = raw.value;
        const std::string shown = "'" + raw.value + "'";
        if (has_tag(raw, "str")) {
            node->kind = YamlNode::Kind::STR;
            node->text = raw.value;
        } else if (has_tag(raw, "null")) {
            node->kind = YamlNode::Kind::NULL_VALUE;
        } else if (has_tag(raw, "bool")) {
            const std::string lower = to_lower_ascii(text);
            if (lower == "yes" || lower == "true" || lower == "on") {
                node->boolean = true;
            } else if (lower != "no" && lower != "false" && lower != "off") {
                refuse(raw, "cannot read " + shown + " as a boolean");
            }
            node->kind = YamlNode::Kind::BOOL;
        } else if (has_tag(raw, "int")) {
            const auto value = construct_int(text);
            if (!value) refuse(raw, "cannot read " + shown + " as an integer");
            node->kind = YamlNode::Kind::INT;
            // Stored as canonical decimal digits, whatever base the source used, so 0x10 and 16
            // are the same key.
            node->text = *value;
        } else if (has_tag(raw, "float")) {
            const auto value = construct_float(text);
            if (!value) refuse(raw, "cannot read " + shown + " as a float");
            node->kind = YamlNode::Kind::FLOAT;
            node->number = *value;
        } else if (has_tag(raw, "timestamp")) {
            auto value = construct_timestamp(text);
            if (!value) refuse(raw, "cannot read " + shown + " as a date");
            *node = std::move(*value);
        } else {
            // Merge and value tags also end up here when such a scalar stands as a value, because
            // they are handled only as mapping keys.
            refuse(raw, "could not determine a constructor for the tag '" + raw.tag + "'");
        }
        return node;
    }

    YamlNodePtr sequence(const RawNode& raw) {
        if (!has_tag(raw, "seq"))
            refuse(raw, "could not determine a constructor for the tag '" + raw.tag + "'");
        auto node = std::make_shared<YamlNode>();
        node->kind = YamlNode::Kind::SEQUENCE;
        for (const auto& child : raw.children) node->items.push_back(construct(child));
        return node;
    }

    // A repeated key keeps its first position but takes the latest value: a: 1, b: 2, a: 3 gives
    // a: 3, b: 2. Callers therefore add entries in rising order of priority.
    static void add_entry(Entries& entries, YamlNodePtr key, RawPtr value) {
        const auto same = std::find_if(entries.begin(), entries.end(),
                                       [&](const auto& entry) { return same_yaml_key(*entry.first, *key); });
        if (same != entries.end()) {
            same->second = std::move(value);
        } else {
            entries.emplace_back(std::move(key), std::move(value));
        }
    }

    // The mapping's entries with its merge keys resolved: the merged mappings' entries first (of a list
    // of them, the first one wins), then its own.
    const Entries& flattened(const RawPtr& raw) {
        if (const auto done = flattened_.find(raw.get()); done != flattened_.end()) return done->second;
        Entries merged;
        // Kept apart until all pairs are read, so that own keys win wherever the merge key stands:
        // x: 1 followed by a merge of {x: 2, y: 3} gives x = 1 and y = 3.
        Entries own;
        for (std::size_t i = 0; i + 1 < raw->children.size(); i += 2) {
            const RawPtr& key = raw->children[i];
            const RawPtr& value = raw->children[i + 1];
            if (key->kind == RawNode::Kind::SCALAR && has_tag(*key, "merge")) {
                // These pointers stay valid while further flattened() calls insert results,
                // because std::map does not move its elements.
                std::vector<const Entries*> sources;
                if (value->kind == RawNode::Kind::MAPPING) {
                    sources.push_back(&flattened(value));
                } else if (value->kind == RawNode::Kind::SEQUENCE) {
                    for (const auto& item : value->children) {
                        if (item->kind != RawNode::Kind::MAPPING)
                            refuse(*item, "expected a mapping for merging");
                        sources.push_back(&flattened(item));
                    }
                    // The last entry added wins in add_entry, so the list is walked backwards:
                    // with [A, B] both defining x, B's value goes in first and A's replaces it.
                    std::reverse(sources.begin(), sources.end());
                } else {
                    refuse(*value, "expected a mapping or list of mappings for merging");
                }
                for (const auto* source : sources)
                    for (const auto& entry : *source) add_entry(merged, entry.first, entry.second);
                continue;
            }
            add_entry(own, key_of(key), value);
        }
        for (auto& entry : own) add_entry(merged, std::move(entry.first), std::move(entry.second));
        return flattened_.emplace(raw.get(), std::move(merged)).first->second;
    }

    YamlNodePtr key_of(const RawPtr& key) {
        // Sequences and mappings are refused as keys, even when they arrive through an alias.
        if (key->kind != RawNode::Kind::SCALAR) refuse(*key, "found unhashable key");
        // A "=" key is the text "=", as a reader takes it.
        if (has_tag(*key, "value")) {
            auto node = std::make_shared<YamlNode>();
            node->kind = YamlNode::Kind::STR;
            node->text = key->value;
            return node;
        }
        return construct(key);
    }

    YamlNodePtr mapping(const RawPtr& raw) {
        if (!has_tag(*raw, "map"))
            refuse(*raw, "could not determine a constructor for the tag '" + raw->tag + "'");
        auto node = std::make_shared<YamlNode>();
        node->kind = YamlNode::Kind::MAPPING;
        // Values are constructed only after merging and duplicate handling, so just the surviving
        // value of each key is converted.
        for (const auto& [key, value] : flattened(raw)) node->entries.emplace_back(key, construct(value));
        return node;
    }

    std::map<const RawNode*, YamlNodePtr> done_;
    std::map<const RawNode*, Entries> flattened_;
};

// Numbers that a dictionary would take for the same key share one text; nan has none.
std::optional<std::string> numeric_key(const YamlNode& node) {
    switch (node.kind) {
        case YamlNode::Kind::BOOL:
            return node.boolean ? "1" : "0";
        case YamlNode::Kind::INT:
            return node.text;
        case YamlNode::Kind::FLOAT: {
            if (std::isnan(node.number)) return std::nullopt;
            // These texts cannot collide with an integer's digits: a fractional number has a point
            // or an exponent, and infinity is spelled in letters.
            if (std::isinf(node.number) || std::trunc(node.number) != node.number)
                return python_float_repr(node.number);
            // Large enough for the longest case, a sign and the 309 digits of the largest double.
            char buffer[400];
            const auto result =
                std::to_chars(buffer, buffer + sizeof buffer, node.number, std::chars_format::fixed, 0);
            std::string text(buffer, result.ptr);
            // Negative zero is the same key as zero.
            return text == "-0" ? "0" : text;
        }
        default:
            return std::nullopt;
    }
}

bool is_number(const YamlNode& node) {
    return node.kind == YamlNode::Kind::BOOL || node.kind == YamlNode::Kind::INT ||
           node.kind == YamlNode::Kind::FLOAT;
}

}  // namespace

bool same_yaml_key(const YamlNode& a, const YamlNode& b) {
    if (is_number(a) && is_number(b)) {
        const auto left = numeric_key(a);
        // Testing left first makes nan differ from everything, itself included; otherwise two
        // absent texts would compare equal.
        return left && left == numeric_key(b);
    }
    // Beyond numbers the kinds must agree, so a date and a quoted string with the same characters
    // remain two keys.
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case YamlNode::Kind::NULL_VALUE:
            return true;
        case YamlNode::Kind::STR:
        case YamlNode::Kind::DATE:
        case YamlNode::Kind::DATETIME:
            return a.text == b.text;
        default:
            return false;
    }
}

// Only string keys are considered: looking up "1" does not find the integer key 1. A null pointer
// means that the key is absent, whereas a key loaded with a null value yields a node of the null
// kind.
YamlNodePtr YamlNode::find(std::string_view key) const {
    for (const auto& [name, value] : entries)
        if (name->kind == Kind::STR && name->text == key) return value;
    return nullptr;
}

YamlNodePtr load_yaml11(std::string_view text) {
    Parser parser(text);
    // Held here until construction ends, which keeps the raw addresses used as cache keys valid.
    const RawPtr root = parser.document();
    // An empty stream gives a default node instead of a null pointer, so callers can use the
    // result without a check.
    if (!root) return std::make_shared<YamlNode>();
    return Constructor().construct(root);
}

}  // namespace kora_installer::utils::core
