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
