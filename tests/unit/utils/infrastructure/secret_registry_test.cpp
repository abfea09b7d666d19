// One scrub, from left to right, that never looks at the masks it put in: a password that is a letter or a
// digit of the text, or of the mask itself, still leaves a mask per occurrence and nothing else changed.
#include "kora_installer/utils/infrastructure/secret_registry.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "kora_installer/utils/redfish/request_trace.hpp"
#include "kora_installer/utils/redfish/url_credentials.hpp"

namespace kora_installer::utils::infrastructure {
namespace {

TEST(SecretScrub, EachOccurrenceBecomesOneMaskAndAMaskIsNeverScrubbedAgain) {
    struct Case {
        const char* name;
        std::vector<SecretForm> forms;
        std::string text;
        std::string scrubbed;
    };
    const std::vector<Case> cases = {
        {"a letter of the mask", {{"E", "***REDACTED***"}}, "ERROR: E", "***REDACTED***RROR: ***REDACTED***"},
        {"a mask already in the text",
         {{"E", "***REDACTED***"}},
         "x ***REDACTED*** E",
         "x ***REDACTED*** ***REDACTED***"},
        {"a star, the mask's own character", {{"*", "***REDACTED***"}}, "a*b", "a***REDACTED***b"},
        {"the longest form where two start at once",
         {{"pw", "***REDACTED***"}, {"op:pw@", "***@"}},
         "https://op:pw@host pw",
         "https://***@host ***REDACTED***"},
        {"the first form in the text wins over a longer one after it",
         {{"op:pw@", "***@"}, {"p", "***REDACTED***"}},
         "p op:pw@",
         "***REDACTED*** ***@"},
        {"no form in the text", {{"secret", "***REDACTED***"}}, "nothing here", "nothing here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Redactor redactor(c.forms);
        EXPECT_EQ(redactor.scrub(c.text), c.scrubbed);
        EXPECT_EQ(redactor.scrub(c.scrubbed), c.scrubbed) << "a second scrub changes nothing";
    }
}

// A form found by its bytes counts only where the text holds it as whole characters: the one-byte reading of
// a password ("\xE9" for "é", "\x80" for "€") is a byte of many an ordinary character, and a mask there would
// leave the rest of that character behind. A byte that forms no character is still matched.
TEST(SecretScrub, AFormIsFoundOnlyWhereTheTextHoldsItAsWholeCharacters) {
    struct Case {
        const char* name;
        std::string form;
        std::string text;
        std::string scrubbed;
    };
    const std::string mask(REDACTION_MASK);
    const std::vector<Case> cases = {
        // "\xE3\x80\x80" is U+3000, "\xE9\x80\x80" is U+9000.
        {"starts inside a character", "\x80uro-Echo9", "\xE3\x80\x80uro-Echo9", "\xE3\x80\x80uro-Echo9"},
        {"ends inside a character", "Kq-7\xE9", "VT4-Kq-7\xE9\x80\x80x", "VT4-Kq-7\xE9\x80\x80x"},
        {"both, in two 2-byte characters", "\xA9\xC3", "\xC3\xA9\xC3\xBC", "\xC3\xA9\xC3\xBC"},
        {"both, in two 3-byte characters", "\x82\xAC\xE2", "\xE2\x82\xAC\xE2\x82\xAC",
         "\xE2\x82\xAC\xE2\x82\xAC"},
        {"both, in one 3-byte character", "\x82", "a\xE2\x82\xAC", "a\xE2\x82\xAC"},
        {"both, in two 4-byte characters", "\x98\x80\xF0\x9F", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80",
         "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
        {"both, in one 4-byte character", "\x9F\x98", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"whole 2-byte characters", "Kq-7\xC3\xA9", "VT4-Kq-7\xC3\xA9x", "VT4-" + mask + "x"},
        {"whole 3-byte characters", "\xE2\x82\xACuro", "\xE2\x82\xACuro-Echo9 \xE3\x80\x80",
         mask + "-Echo9 \xE3\x80\x80"},
        {"whole 4-byte characters", "\xF0\x9F\x98\x80",
         "a\xF0\x9F\x98\x80"
         "b",
         "a" + mask + "b"},
        {"a one-byte echo in text that is not UTF-8 there", "Kq-7\xE9", "VT4-Kq-7\xE9x", "VT4-" + mask + "x"},
        {"a one-byte echo before a stray continuation byte", "\x80uro", "pw: \x80uro \x80\x80uro",
         "pw: " + mask + " \x80" + mask},
        {"a one-byte echo before a cut character", "Kq-7\xE9", "Kq-7\xE9\x80", mask + "\x80"},
        {"a whole occurrence after one inside a character", "Kq-7\xE9", "Kq-7\xE9\x80\x80 Kq-7\xE9.",
         "Kq-7\xE9\x80\x80 " + mask + "."},
        {"an ASCII form beside characters", "pw", "\xE9\x80\x80pw\xC3\xA9",
         "\xE9\x80\x80" + mask + "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Redactor({{c.form, mask}}).scrub(c.text), c.scrubbed);
    }
}

// The run's redactors act as one: the password and an image address's user information, registered apart,
// are replaced in the same pass, so neither's mask is scrubbed by the other.
TEST(SecretScrub, RegisteredRedactorsScrubInOnePass) {
    const auto password =
        std::make_shared<redfish::CredentialRedactor>("*", redfish::build_basic_token("u", "*"));
    const auto address = redfish::url_credential_redactor("https://op:pass@host/os.iso");
    register_redactor(password);
    register_redactor(address);
    const std::string once = scrub_registered_secrets("at https://op:pass@host/os.iso, pass and *");
    const std::string twice = scrub_registered_secrets(once);
    const bool zero_holds = holds_registered_secret("200");
    const bool star_holds = holds_registered_secret("2*0");
    const bool mask_holds = holds_registered_secret(REDACTION_MASK);
    unregister_redactor(address.get());
    unregister_redactor(password.get());

    EXPECT_EQ(once, "at https://***@host/os.iso, ***REDACTED*** and ***REDACTED***");
    EXPECT_EQ(twice, once);
    EXPECT_FALSE(zero_holds);
    EXPECT_TRUE(star_holds);
    EXPECT_FALSE(mask_holds) << "a mask holds no secret";
    EXPECT_EQ(scrub_registered_secrets("pass and *"), "pass and *") << "unregistered, nothing is scrubbed";
}

}  // namespace
}  // namespace kora_installer::utils::infrastructure
