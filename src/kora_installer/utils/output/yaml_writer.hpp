// The one YAML writer of the result documents. A document is an nlohmann::ordered_json value: null,
// booleans, integers, floats, texts, lists and mappings with text keys that keep their insertion order
// (assigning to a present key keeps its place). The text is block-style YAML that a YAML 1.1 reader
// reads back as the same document:
// - keys in insertion order; a list under a key starts at the key's column; empty containers are "{}"
//   and "[]"; no document markers; the text ends with a line break;
// - a text is written plain exactly when a YAML 1.1 reader reads its plain form back as the same text,
//   otherwise single-quoted, or double-quoted with escapes where single quotes cannot carry it (control
//   characters such as TAB or ESC); a multi-line text is single-quoted with its line breaks folded as
//   blank lines;
// - no line is folded, and non-ASCII characters are written as they are, those above U+FFFF included,
//   except the ones YAML cannot carry unescaped (C1 controls, U+0085 among them, U+FEFF, U+FFFE and
//   U+FFFF), which are double-quoted and escaped like the C0 controls;
// - null, true/false, integers in decimal, floats as "1.5", "1.0e+16", ".inf", "-.inf", ".nan";
// - bytes that are not UTF-8 are written as U+FFFD;
// - the run's registered secrets (secret_registry) are scrubbed from every key and text before it is
//   quoted, and a number or literal whose form holds one is written as the quoted mask; the written
//   document is not scrubbed again, so it stays YAML whatever the secret is.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace kora_installer::utils::output {

using YamlDocument = nlohmann::ordered_json;

class YamlWriteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct YamlWriteStyle {
    // A text that is exactly a full PCI address ("0000:03:00.0") is written bare even where a YAML 1.1
    // reader then reads a base-60 number: the in-band documents always show addresses unquoted.
    bool bare_pci_addresses = false;
};

// Throws YamlWriteError for a value YAML cannot hold (binary data) or a failure of the emitter.
std::string write_yaml(const YamlDocument& document, YamlWriteStyle style = {});

// A float the way the documents print it; the form reads back as a YAML 1.1 float.
std::string yaml_float_text(double value);

}  // namespace kora_installer::utils::output
