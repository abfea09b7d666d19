// User information in an image address: masked wherever it is shown, left out where it is sent, and
// scrubbed from every log handler while an install uses it.
#include "kora_installer/utils/redfish/url_credentials.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/redfish_test_support.hpp"

namespace kora_installer::utils::redfish {
namespace {

TEST(UrlCredentials, MaskedAndStrippedForms) {
    struct Case {
        std::string url, masked, stripped;
    };
    const Case cases[] = {
        {"https://ops:s3cret@host/os.iso", "https://***@host/os.iso", "https://host/os.iso"},
        {"http://ops@host:8080/a@b.iso", "http://***@host:8080/a@b.iso", "http://host:8080/a@b.iso"},
        {"https://u:p@ss@host?x=@", "https://***@host?x=@", "https://host?x=@"},
        {"https://host/os.iso", "https://host/os.iso", "https://host/os.iso"},
        {"/srv/os.iso", "/srv/os.iso", "/srv/os.iso"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(masked_url(c.url), c.masked) << c.url;
        EXPECT_EQ(url_without_credentials(c.url), c.stripped) << c.url;
    }
}

// A password with "@", ":" or "/" is percent-encoded in the address, and a BMC names the address it was
// given decoded: both forms are caught, whole and as the password alone, also JSON-escaped.
TEST(UrlCredentials, ThePasswordIsCaughtAsTypedAndDecoded) {
    const auto redactor = url_credential_redactor("https://op:P%40ss-Pw55%22x@host/os.iso");
    ASSERT_TRUE(redactor);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://op:P%40ss-Pw55%22x@host/os.iso", "https://***@host/os.iso"},
        {"cannot mount https://op:P@ss-Pw55\"x@host/os.iso", "cannot mount https://***@host/os.iso"},
        {R"({"Image": "https://op:P@ss-Pw55\"x@host/os.iso"})", R"({"Image": "https://***@host/os.iso"})"},
        {"password P@ss-Pw55\"x or P%40ss-Pw55%22x", "password ***REDACTED*** or ***REDACTED***"},
        {R"("P@ss-Pw55\"x")", R"("***REDACTED***")"},
        {"op:P@ss-Pw55\"x", "op:***REDACTED***"},
        {"op alone, 100%", "op alone, 100%"},
    };
    for (const auto& [text, scrubbed] : cases) EXPECT_EQ(redactor->scrub(text), scrubbed) << text;
    EXPECT_FALSE(url_credential_redactor("https://host/os.iso"));
}

TEST(UrlCredentials, TheScopeScrubsEveryHandlerForItsLifetime) {
    kora_installer::testing::RedfishLogCapture log;
    auto& logger = infrastructure::get_logger("kora_installer.utils.redfish.test");
    {
        UrlCredentialScope scope("https://ops:s3cret@host/os.iso");
        logger.info("body {{\"Image\": \"https://ops:s3cret@host/os.iso\"}}");
    }
    logger.info("after ops:s3cret@");
    EXPECT_THAT(log.lines(),
                ::testing::ElementsAre(
                    "INFO kora_installer.utils.redfish.test: body {\"Image\": \"https://***@host/os.iso\"}",
                    "INFO kora_installer.utils.redfish.test: after ops:s3cret@"));
}

}  // namespace
}  // namespace kora_installer::utils::redfish
