// Reading a YAML document the way a safe-loading YAML 1.1 reader does: plain mappings, sequences and
// scalars only, plain scalars typed by the YAML 1.1 implicit rules (yaml11_types), merge keys and aliases
// resolved, and no application-specific tag accepted. The user's configuration file is read with it, and
// the values' types decide how they are written for the install tool.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kora_installer::utils::core {

// Not well-formed YAML, or a scalar of a type that cannot be constructed ("0b", "2024-13-45"), or a
// structure the safe reader refuses. The text is one line and names the position where it has one.
class YamlReadError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct YamlNode;
// Aliases share the node of their anchor, so an alias-heavy document costs no copies.
using YamlNodePtr = std::shared_ptr<const YamlNode>;

struct YamlNode {
    enum class Kind { NULL_VALUE, BOOL, INT, FLOAT, STR, DATE, DATETIME, SEQUENCE, MAPPING };
    Kind kind = Kind::NULL_VALUE;
    // STR: the text. INT: decimal digits with a leading "-" when negative, of any length. DATE:
    // YYYY-MM-DD. DATETIME: "YYYY-MM-DD HH:MM:SS[.ffffff][+HH:MM]".
    std::string text;
    bool boolean = false;
    double number = 0.0;  // FLOAT
    std::vector<YamlNodePtr> items;
    // In document order, merged entries first; a repeated key keeps its first place and takes the last
    // value. Keys are never sequences or mappings.
    std::vector<std::pair<YamlNodePtr, YamlNodePtr>> entries;

    bool is_mapping() const { return kind == Kind::MAPPING; }
    // The value under the text key `key`, or null when there is none.
    YamlNodePtr find(std::string_view key) const;
};

// Keys that a reader would take for the same dictionary key: equal texts, or equal numbers (true is 1,
// 1.0 is 1); a nan key equals nothing.
bool same_yaml_key(const YamlNode& a, const YamlNode& b);

// The one document of the text; an empty stream gives a null node. Throws YamlReadError, also for a
// stream of more than one document.
YamlNodePtr load_yaml11(std::string_view text);

}  // namespace kora_installer::utils::core
