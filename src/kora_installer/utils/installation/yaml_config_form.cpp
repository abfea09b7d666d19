// The YAML form of the configuration file: `global_configs` and `tbus.<name>`, each with `variables`
// (NAME=value lines) and `methods` (name() { command lines }), merged per card.
#include <utility>
#include <vector>

#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/installation/config_processor.hpp"

namespace kora_installer::utils::installation {
namespace {

using core::YamlNode;
using core::YamlNodePtr;
using Entries = std::vector<std::pair<YamlNodePtr, YamlNodePtr>>;

// A scalar as the install tool's file shows it, before text values get their quotes.
std::string scalar_text(const YamlNode& node, const std::string& what) {
    // Booleans and nulls come out in Python spelling, so a YAML true gives NAME=True and a null
    // gives NAME=None. Lists and mappings break out of the switch to the throw below.
    switch (node.kind) {
        case YamlNode::Kind::STR:
        case YamlNode::Kind::INT:
        case YamlNode::Kind::DATE:
        case YamlNode::Kind::DATETIME:
            return node.text;
        case YamlNode::Kind::BOOL:
            return node.boolean ? "True" : "False";
        case YamlNode::Kind::NULL_VALUE:
            return "None";
        case YamlNode::Kind::FLOAT:
            return core::python_float_repr(node.number);
        case YamlNode::Kind::SEQUENCE:
        case YamlNode::Kind::MAPPING:
            break;
    }
    throw ConfigError(what + " is a " + (node.kind == YamlNode::Kind::SEQUENCE ? "list" : "mapping") +
                      ", which a configuration line cannot hold");
}

// Only text gets quotes, which keeps it apart from a number: the integer 5 gives 5, the text 5
// gives "5". Text that already begins and ends with a double quote is left as it is, so it is not
// quoted twice.
std::string value_text(const YamlNode& value, const std::string& name) {
    const std::string text = scalar_text(value, "The value of the variable " + name);
    if (value.kind != YamlNode::Kind::STR) return text;
    if (core::starts_with(text, "\"") && core::ends_with(text, "\"")) return text;
    return "\"" + text + "\"";
}

// The mapping under `key` of `section`; empty when the key is absent, refused when it holds anything else.
const Entries& mapping_under(const YamlNode& section, const std::string& key, const std::string& where) {
    // The function returns a reference, so the empty result must outlive the call; a plain local
    // would dangle. For a present key the reference points into the document tree, which has to
    // stay alive while it is used.
    static const Entries none;
    const YamlNodePtr value = section.find(key);
    if (!value) return none;
    if (!value->is_mapping()) throw ConfigError("'" + key + "' in " + where + " is not a mapping");
    return value->entries;
}

// Later entries replace earlier ones of the same name in place; new names go at the end.
void merge_into(Entries& merged, const Entries& overrides) {
    for (const auto& entry : overrides) {
        bool replaced = false;
        for (auto& existing : merged) {
            // Only the value is swapped, so the entry keeps its place and its first key: A=1, B=2
            // overridden by B=3, C=4 gives A=1, B=3, C=4. A method is replaced as a whole, its
            // body not mixed with the global one.
            if (core::same_yaml_key(*existing.first, *entry.first)) {
                existing.second = entry.second;
                replaced = true;
                break;
            }
        }
        if (!replaced) merged.push_back(entry);
    }
}

}  // namespace

std::string _generate_ini_content_from_yaml(const core::YamlNode& config_yaml, const std::string& tbus_id) {
    if (!config_yaml.is_mapping()) throw ConfigError("The configuration document is not a mapping");
    Entries variables;
    Entries methods;
    // A global_configs that is absent or not a mapping is passed over, while a tbus of the wrong
    // kind below throws. The entries are copied, so the merge leaves the document unchanged.
    if (const YamlNodePtr global = config_yaml.find("global_configs"); global && global->is_mapping()) {
        variables = mapping_under(*global, "variables", "'global_configs'");
        methods = mapping_under(*global, "methods", "'global_configs'");
    }
    if (const YamlNodePtr cards = config_yaml.find("tbus")) {
        if (!cards->is_mapping()) throw ConfigError("'tbus' in the configuration is not a mapping");
        // A card without a section of its own gets the global entries alone.
        if (const YamlNodePtr card = cards->find(tbus_id)) {
            const std::string where = "the section of " + tbus_id;
            if (!card->is_mapping()) throw ConfigError("The section of " + tbus_id + " is not a mapping");
            merge_into(variables, mapping_under(*card, "variables", where));
            merge_into(methods, mapping_under(*card, "methods", where));
        }
    }

    std::vector<std::string> lines;
    for (const auto& [name, value] : variables) {
        const std::string name_text = scalar_text(*name, "A variable name");
        lines.push_back(name_text + "=" + value_text(*value, name_text));
    }
    lines.emplace_back();
    for (const auto& [name, entry] : methods) {
        const std::string name_text = scalar_text(*name, "A method name");
        if (!entry->is_mapping()) throw ConfigError("The method " + name_text + " is not a mapping");
        std::string command;
        // Without a command key the text stays empty and the method is still written out with its
        // braces.
        if (const YamlNodePtr given = entry->find("command")) {
            if (given->kind != YamlNode::Kind::STR)
                throw ConfigError("The command of the method " + name_text + " is not text");
            command = given->text;
        }
        lines.push_back(name_text + "()");
        lines.emplace_back("{");
        // Trailing blanks go before the indent is added, so an empty command line still comes out
        // as four blanks.
        for (const auto& line : _split_config_lines(command)) lines.push_back("    " + core::rstrip(line));
        lines.emplace_back("}");
    }
    return core::join(lines, "\n");
}

}  // namespace kora_installer::utils::installation
