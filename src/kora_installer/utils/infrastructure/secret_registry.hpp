// The secrets of a run (the BMC password, its Basic authorization value, the user information of an
// image address) never reach the terminal or a file in the clear. Every sink that writes there (the
// terminal writers of the console, the console tee's run log, the handlers of the logger tree, the per-BMC
// files and the YAML writer) passes its text through scrub_registered_secrets, so a secret registered
// once is kept out of all of them, whichever code path the text took.
//
// What the program reads (a BMC's reply, its headers, the values taken from it) is never scrubbed: a
// password may be a word of the BMC's paths or a digit of its JSON. Scrubbing belongs to what is written,
// and comes before the two steps that would hide a secret from it: cutting a text to a length (which
// could leave part of one) and spelling out control characters (a secret holding a tab or an ESC is
// registered in its raw form).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace kora_installer::utils::infrastructure {

// Removes secrets from text. Registered for as long as the secrets may be written.
class Redactor {
  public:
    virtual ~Redactor() = default;
    virtual std::string scrub(std::string_view text) const = 0;
};

// Safe to call while other threads write.
void register_redactor(std::shared_ptr<const Redactor> redactor);
// Removes that redactor only (by identity); one not registered is ignored.
void unregister_redactor(const Redactor* redactor);
// The text with every registered redactor applied, in registration order.
std::string scrub_registered_secrets(std::string_view text);

}  // namespace kora_installer::utils::infrastructure
