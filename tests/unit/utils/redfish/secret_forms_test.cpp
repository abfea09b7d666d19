// A secret comes back in whatever form a peer's re-encoding, or the program's own reading of an echo it
// cannot decode, gives it: each of them is masked by the redactor the run registers for the secret.
#include "kora_installer/utils/redfish/secret_forms.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "kora_installer/utils/infrastructure/secret_registry.hpp"
#include "kora_installer/utils/redfish/request_trace.hpp"
#include "kora_installer/utils/redfish/url_credentials.hpp"

namespace kora_installer::utils::redfish {
namespace {

using RedactorPtr = std::shared_ptr<const infrastructure::Redactor>;

RedactorPtr bmc_password(const std::string& password) {
    return std::make_shared<CredentialRedactor>(password, build_basic_token("admin", password));
}

const std::string kFffd = "\xEF\xBF\xBD";

TEST(SecretForms, EveryTextAPeerSendsBackIsMasked) {
    struct Case {
        const char* name;
        std::function<RedactorPtr()> redactor;
        std::string echoed;
        std::string scrubbed;
    };
    const std::string unicode = "h\u20acllo-W\u00f6rld";  // "€" is three bytes in UTF-8, "ö" two
    const auto unicode_password = [&] { return bmc_password(unicode); };
    const auto spaced_password = [] { return bmc_password("pa ss+word"); };
    const std::string iso = "https://op:P@ss+w0rd%2fx@host/os.iso";
    const auto iso_address = [&] { return url_credential_redactor(iso); };
    const auto bmc_target = [] { return host_credential_redactor("op:tg-s3cret@10.0.0.1"); };
    const std::vector<Case> cases = {
        {"as typed", unicode_password, "pw " + unicode, "pw ***REDACTED***"},
        {"each byte a lone surrogate, as read", unicode_password,
         "h" + kFffd + kFffd + kFffd + "llo-W" + kFffd + kFffd + "rld", "***REDACTED***"},
        {"each character one byte, as sent", unicode_password, "h\x80llo-W\xf6rld", "***REDACTED***"},
        {"each character one byte, as read", unicode_password, "[h" + kFffd + "llo-W" + kFffd + "rld]",
         "[***REDACTED***]"},
        {"UTF-8 read as Latin-1", unicode_password, "h\u00e2\u0082\u00acllo-W\u00c3\u00b6rld",
         "***REDACTED***"},
        {"the lone surrogate escapes as sent", unicode_password, R"(h\udce2\udc82\udcacllo-W\udcc3\udcb6rld)",
         "***REDACTED***"},
        {"JSON-escaped", unicode_password, R"("h\u20acllo-W\u00f6rld")", R"("***REDACTED***")"},
        {"percent-encoded, upper-case hex", unicode_password, "h%E2%82%ACllo-W%C3%B6rld", "***REDACTED***"},
        {"percent-encoded, lower-case hex", unicode_password, "h%e2%82%acllo-W%c3%b6rld", "***REDACTED***"},
        {"a form decoder's blank for \"+\"", spaced_password, "pw 'pa ss word'", "pw '***REDACTED***'"},
        {"a form encoder's \"+\" for a blank", spaced_password, "pa+ss%2Bword", "***REDACTED***"},
        {"an address, re-encoded", iso_address, "at https://op:P%40ss%2Bw0rd%2Fx@host/os.iso",
         "at https://***@host/os.iso"},
        {"an address, lower-case hex", iso_address, "https://op:P%40ss%2bw0rd%2fx@host", "https://***@host"},
        {"an address, form-decoded", iso_address, "https://op:P@ss w0rd/x@host/os.iso",
         "https://***@host/os.iso"},
        {"an address's password alone, re-encoded", iso_address, "'P%40ss%2Bw0rd%2Fx'", "'***REDACTED***'"},
        {"an address's password alone, decoded", iso_address, "'P@ss+w0rd/x'", "'***REDACTED***'"},
        {"a BMC target's user information", bmc_target, "host: 'op:tg-s3cret@10.0.0.1'",
         "host: '***@10.0.0.1'"},
        {"a BMC target's password alone", bmc_target, "tg-s3cret", "***REDACTED***"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RedactorPtr redactor = c.redactor();
        ASSERT_TRUE(redactor);
        EXPECT_EQ(redactor->scrub(c.echoed), c.scrubbed);
    }
    EXPECT_FALSE(host_credential_redactor("10.0.0.1"));
    EXPECT_FALSE(host_credential_redactor("https://10.0.0.1"));
}

// A form the secret only comes to by a reading, and that is one character or nothing but U+FFFD, "?" and
// blanks, says nothing of the secret: it stays, so the run's own blanks, "??" and U+FFFD stay readable,
// while the secret as typed and every form that shows it are masked.
TEST(SecretForms, AFormTooWeakToTellTheSecretFromTheRunsWordsIsLeftOut) {
    struct Case {
        std::string password;
        std::string text;
        std::string scrubbed;
    };
    const std::vector<Case> cases = {
        {"\u20ac", "read " + kFffd + " and " + kFffd + kFffd + kFffd,
         "read " + kFffd + " and " + kFffd + kFffd + kFffd},
        {"\u20ac", "\u20ac %E2%82%AC \\u20ac", "***REDACTED*** ***REDACTED*** ***REDACTED***"},
        {"+", "a b, a+b, %2B", "a b, a***REDACTED***b, ***REDACTED***"},
        {"\u65e5\u672c", "what?? " + kFffd + kFffd, "what?? " + kFffd + kFffd},
        {"x\u20ac", "x" + kFffd + " x" + kFffd + kFffd + kFffd, "***REDACTED*** ***REDACTED***"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        EXPECT_EQ(bmc_password(c.password)->scrub(c.text), c.scrubbed);
    }
}

// Each reading is applied to the whole secret: more characters outside ASCII give no more forms.
TEST(SecretForms, TheirNumberDoesNotGrowWithTheSecret) {
    std::string long_secret = "x";
    for (int i = 0; i < 16; ++i) long_secret += "\u00e9";
    EXPECT_EQ(secret_forms(long_secret).size(), secret_forms("x\u00e9").size());
    EXPECT_EQ(secret_forms("plain123"), std::vector<std::string>{"plain123"});
}

}  // namespace
}  // namespace kora_installer::utils::redfish
