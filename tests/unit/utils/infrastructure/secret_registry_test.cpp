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
