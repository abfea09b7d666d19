// The secrets of a run (the BMC password, its Basic authorization value, the user information of an
// image address) never reach the terminal or a file in the clear. Every text a sink writes (the console's
// lines, the logger tree's messages, the per-BMC files, the YAML documents, the request trace) has its
// values passed through scrub_registered_secrets, so a secret registered once is kept out of all of them,
// whichever code path the text took.
//
// What the program reads (a BMC's reply, its headers, the values taken from it) is never scrubbed: a
// password may be a word of the BMC's paths or a digit of its JSON. Scrubbing belongs to what is written,
// and it works on values, once, before the steps that would hide a secret from it or be broken by a mask:
// cutting a text to a length (which could leave part of one), spelling out control characters (a secret
// holding a tab or an ESC is registered in its raw form), and serialising or decorating (a mask put into
// finished YAML or JSON, or over a colour sequence, breaks what was written).
//
// A scrub reads the text once from left to right and never looks at what it put in: a mask is not
// scrubbed again, not even by a second scrub of the same text, so a password that is a letter of the mask
// cannot make masks grow.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kora_installer::utils::infrastructure {

// What stands in for a secret unless its redactor names another mask.
inline constexpr std::string_view REDACTION_MASK = "***REDACTED***";

// One form in which a secret may be written, and the mask that stands in for it.
struct SecretForm {
    std::string text;
    std::string mask;
};

// Removes secrets from text. Registered for as long as the secrets may be written.
class Redactor {
  public:
    // Empty forms and repeated texts are left out; the first of a text wins.
    explicit Redactor(const std::vector<SecretForm>& forms);
    virtual ~Redactor() = default;
    const std::vector<SecretForm>& forms() const { return forms_; }
    // Each occurrence of a form replaced by its mask, in one pass: where forms start at the same place the
    // longest wins, and a mask already in the text (REDACTION_MASK or one of this redactor's) stays as it is.
    // A form occurs only where the text holds it as whole characters, so a mask never cuts a character of
    // UTF-8 text; bytes that form no character are matched wherever they are.
    std::string scrub(std::string_view text) const;

  private:
    std::vector<SecretForm> forms_;
    std::vector<SecretForm> needles_;  // the forms, then the masks, each standing for itself
};

// Safe to call while other threads write.
void register_redactor(std::shared_ptr<const Redactor> redactor);
// Removes that redactor only (by identity); one not registered is ignored.
void unregister_redactor(const Redactor* redactor);
// The text with the forms of every registered redactor replaced, in the one pass Redactor::scrub makes.
std::string scrub_registered_secrets(std::string_view text);
// Whether the text holds a form of a registered secret outside a mask.
bool holds_registered_secret(std::string_view text);

}  // namespace kora_installer::utils::infrastructure
