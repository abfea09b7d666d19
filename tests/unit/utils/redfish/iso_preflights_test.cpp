// The ISO pre-flight checks: the combined size against the eMMC cap, the configuration image's volume
// label read from its bytes, and the unauthenticated HEAD of a remote image (against the mock BMC's
// image server).
#include "kora_installer/utils/redfish/iso_preflights.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <system_error>

#include "support/iso_images.hpp"
#include "support/redfish_test_support.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kora_installer::utils::redfish {
namespace {

using kora_installer::testing::iso_with_label;
using kora_installer::testing::RedfishLogCapture;
using kora_installer::testing::RequestWindow;
using kora_installer::testing::sized_file;
using kora_installer::testing::TempDir;
using nlohmann::json;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Tells whether the exception carries a std::system_error as its nested cause.
// std::rethrow_if_nested does nothing for an exception that holds no cause, so control falls
// through to false; a nested cause of another type is swallowed by the second handler and also
// gives false.
bool caused_by_system_error(const std::exception& error) {
    try {
        std::rethrow_if_nested(error);
    } catch (const std::system_error&) {
        return true;
    } catch (...) {
    }
    return false;
}

TEST(CombinedSize, TheCapIsInclusiveAndTheImageIsSizedFirst) {
    TempDir dir;
    // These sit on both sides of the cap, 5368709120 bytes (5 * 1024^3): the first file is exactly
    // at it, the second one byte above.
    const auto at_cap = sized_file(dir.path() / "at_cap.iso", EMMC_CAP_BYTES);
    const auto over_cap = sized_file(dir.path() / "over.iso", EMMC_CAP_BYTES + 1);
    const auto empty = sized_file(dir.path() / "empty.iso", 0);
    const auto small = sized_file(dir.path() / "small.iso", 10);

    EXPECT_EQ(check_combined_file_size_under_5gb(at_cap), EMMC_CAP_BYTES);
    // An empty configuration path counts as no configuration, so the result is the image's size
    // alone and no file is looked up.
    EXPECT_EQ(check_combined_file_size_under_5gb(at_cap, ""), EMMC_CAP_BYTES);
    // The third argument replaces the default cap: 10 + 10 = 20 meets a cap of 20 and passes, and
    // the sum is what comes back.
    EXPECT_EQ(check_combined_file_size_under_5gb(small, small, 20), 20);
    // A cap of zero is a real limit, not a switch that turns the check off: an empty image passes
    // it, while the 10-byte image on the next line is refused.
    EXPECT_EQ(check_combined_file_size_under_5gb(empty, std::nullopt, 0), 0);
    EXPECT_THROW(check_combined_file_size_under_5gb(small, std::nullopt, 0), FileTooLargeError);
    try {
        check_combined_file_size_under_5gb(over_cap);
        FAIL() << "one byte over the cap passed";
    } catch (const FileTooLargeError& error) {
        EXPECT_STREQ(error.what(), "image+config combined size 5368709121 B exceeds eMMC cap 5368709120 B");
    }
    // Neither file is over the cap alone; 10 bytes plus the full cap is, so this fails if the
    // configuration image is left out of the sum.
    EXPECT_THROW(check_combined_file_size_under_5gb(small, at_cap), FileTooLargeError);

    // The apostrophe in the name makes the message quote the path with double quotes, as expected
    // below.
    const auto missing = (dir.path() / "it's gone.iso").string();
    try {
        // Both files are missing, so the path named in the error shows which one was sized first.
        check_combined_file_size_under_5gb(missing, (dir.path() / "also-missing.iso").string());
        FAIL() << "a missing image passed";
    } catch (const LocalIsoMissingError& error) {
        EXPECT_THAT(error.what(), StartsWith("cannot read ISO \"" + missing + "\": [Errno 2] No such file"));
        EXPECT_TRUE(caused_by_system_error(error));
    }
}

TEST(VolumeLabel, IsTheFieldsBytesStrippedOfTextWhitespace) {
    struct Case {
        std::string field;
        std::string label;
    };
    // Tabs, spaces, CR and LF are stripped at both ends, but NULs are not: 6 letters and 26 NULs
    // fill the 32-byte field and come back whole. Case is kept, and an ill-formed byte such as
    // \x80 becomes U+FFFD. That literal is split in two because D and A are hex digits and would
    // otherwise be read as part of the escape.
    const Case cases[] = {
        {"CIDATA", "CIDATA"},
        {"\t CIDATA\r\n", "CIDATA"},
        {"cidata", "cidata"},
        {"CIDATA" + std::string(26, '\0'), "CIDATA" + std::string(26, '\0')},
        {"CI\x80"
         "DATA",
         "CI\uFFFDDATA"},
        {"", ""},
    };
    TempDir dir;
    for (const auto& c : cases) {
        EXPECT_EQ(read_iso_volume_label(iso_with_label(dir.path() / "c.iso", c.field)), c.label) << c.field;
    }
    // A file that ends before the field has the empty label; one that ends inside it, what is there.
    EXPECT_EQ(read_iso_volume_label(sized_file(dir.path() / "short.iso", 32808)), "");
    // The field starts at offset 32808, so a file of 32810 bytes holds its first two bytes, both
    // NUL here, and they are returned unstripped.
    EXPECT_EQ(read_iso_volume_label(sized_file(dir.path() / "partial.iso", 32810)), std::string(2, '\0'));
    EXPECT_THROW(read_iso_volume_label((dir.path() / "missing.iso").string()), LocalIsoMissingError);
}

TEST(CidataLabel, OnlyTheExactLabelPasses) {
    TempDir dir;
    EXPECT_EQ(check_cidata_volume_label(iso_with_label(dir.path() / "ok.iso", "CIDATA")), "CIDATA");
    // Reading keeps the NULs, so this label is 32 characters long and does not equal the six of
    // CIDATA.
    const auto nul = iso_with_label(dir.path() / "nul.iso", "CIDATA" + std::string(26, '\0'));
    try {
        check_cidata_volume_label(nul);
        FAIL() << "a NUL-padded label passed";
    } catch (const CIDATALabelMissingError& error) {
        std::string nuls;
        // The message spells a NUL as the four characters \x00, which keeps the padding visible to
        // the operator; the expected text needs 26 of them.
        for (int i = 0; i < 26; ++i) nuls += "\\x00";
        EXPECT_EQ(
            std::string(error.what()),
            "config ISO '" + nul + "' has volume label 'CIDATA" + nuls +
                "', expected 'CIDATA'. Without the label, Ostrel UEFI will not auto-consume the cloud-init "
                "config.");
    }
    try {
        // A file of 100 bytes ends long before the label field. It is readable, so the failure is
        // a missing label and not a missing ISO.
        check_cidata_volume_label(sized_file(dir.path() / "short.iso", 100));
        FAIL() << "an empty label passed";
    } catch (const CIDATALabelMissingError& error) {
        EXPECT_THAT(error.what(), HasSubstr("has volume label '', expected 'CIDATA'."));
    }
}

class RemoteHeadAgainstMock : public kora_installer::testing::MockBmcSuite {
  protected:
    // The user_info text is put in as it stands, so a caller must include the closing "@" itself.
    std::string url(const std::string& path, const std::string& user_info = "") const {
        return "https://" + user_info + "127.0.0.1:" + std::to_string(bmc_->port()) + path;
    }
    // Passes the mock's own CA bundle; without it the TLS check would refuse the mock's
    // certificate before any status is seen.
    void check(const std::string& address) const {
        check_remote_url_head_no_auth(address, 5.0, bmc_->ca_bundle().string());
    }
};

TEST_F(RemoteHeadAgainstMock, TwoHundredsAnd405PassEverythingElseFails) {
    // Sets the answer for each image path. The fault entry makes moved.iso redirect to 200.iso,
    // with {port} left in the address for the mock to fill in.
    bmc_->set_knobs(json{{"remote_images",
                          {{"/img/200.iso", {{"status", 200}, {"length", 100}}},
                           {"/img/204.iso", {{"status", 204}}},
                           {"/img/405.iso", {{"status", 405}}},
                           {"/img/401.iso", {{"status", 401}}},
                           {"/img/403.iso", {{"status", 403}}},
                           {"/img/404.iso", {{"status", 404}}},
                           {"/img/500.iso", {{"status", 500}}},
                           {"/img/304.iso", {{"status", 304}}}}},
                         {"faults", json::array({{{"path", "/img/moved.iso"},
                                                  {"redirect", "https://127.0.0.1:{port}/img/200.iso"}}})}});
    // The capture has to exist before the first check, because the warning for 405 is logged while
    // that check runs.
    RedfishLogCapture log;
    RequestWindow window(*bmc_);
    // moved.iso passes because the redirect is followed and the final answer, 200, is judged.
    for (const std::string path : {"/img/200.iso", "/img/204.iso", "/img/405.iso", "/img/moved.iso"}) {
        EXPECT_NO_THROW(check(url(path))) << path;
    }
    EXPECT_THAT(
        log.lines_of(ISO_PREFLIGHTS_LOGGER),
        Contains("WARNING kora_installer.utils.redfish.iso_preflights: remote HEAD pre-flight skipped: " +
                 url("/img/405.iso") +
                 " returned 405 Method Not Allowed (server likely supports GET but not HEAD; BMC fetch "
                 "may still succeed)"));
    // 304 is outside the 2xx range and is refused like the 4xx and 5xx answers. The hint about
    // 401/403 is the same whatever the status.
    for (const std::string status : {"401", "403", "404", "500", "304"}) {
        try {
            check(url("/img/" + status + ".iso"));
            FAIL() << status << " passed";
        } catch (const RemoteHeadUnreachableError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "controller-side HEAD '" + url("/img/" + status + ".iso") + "' returned HTTP " +
                          status +
                          "; the BMC pulls without auth, so 401/403 indicate the BMC "
                          "will fail the same way.");
        }
    }
    // Looks at the requests of both loops, the redirected one included: none may fall back to GET
    // or carry credentials.
    for (const auto& request : window.requests()) {
        EXPECT_EQ(request.value("method", ""), "HEAD");
        EXPECT_FALSE(request.at("headers").contains("Authorization")) << request.dump();
    }
}

TEST_F(RemoteHeadAgainstMock, CredentialsInTheAddressAreNeitherSentNorShown) {
    bmc_->set_knobs(json{{"remote_images", {{"/img/401.iso", {{"status", 401}}}}}});
    RequestWindow window(*bmc_);
    try {
        check(url("/img/401.iso", "ops:s3cret@"));
        FAIL() << "401 passed";
    } catch (const RemoteHeadUnreachableError& error) {
        EXPECT_THAT(error.what(), HasSubstr("'https://***@127.0.0.1:"));
        EXPECT_THAT(error.what(), Not(HasSubstr("s3cret")));
    }
    // Stops the test before the index below could run past an empty list. The count of one also
    // shows that the 401 was not followed by a second try with the credentials.
    ASSERT_EQ(window.requests().size(), 1u);
    EXPECT_FALSE(window.requests()[0].at("headers").contains("Authorization"));
}

// The check judges the direct path; a proxy of the environment (here one that refuses) never answers
// for the server.
TEST_F(RemoteHeadAgainstMock, ProxiesOfTheEnvironmentAreNotUsed) {
    bmc_->set_knobs(json{{"remote_images", {{"/img/200.iso", {{"status", 200}}}}}});
    // Port 1 refuses connections, so a check that went through either proxy would throw instead of
    // reaching the mock.
    kora_installer::testing::ScopedEnv https("https_proxy", "http://127.0.0.1:1");
    kora_installer::testing::ScopedEnv all("ALL_PROXY", "http://127.0.0.1:1");
    RequestWindow window(*bmc_);
    EXPECT_NO_THROW(check(url("/img/200.iso")));
    EXPECT_EQ(window.requests().size(), 1u);
}

TEST_F(RemoteHeadAgainstMock, NoAnswerNamesTheTransportFailure) {
    // The image itself would answer 200, which leaves the certificate as the reason for the first
    // failure.
    bmc_->set_knobs(json{{"remote_images", {{"/img/200.iso", {{"status", 200}}}}}});
    // The mock's CA is in no trust store: the default check refuses its certificate.
    try {
        check_remote_url_head_no_auth(url("/img/200.iso"));
        FAIL() << "an unknown certificate passed";
    } catch (const RemoteHeadUnreachableError& error) {
        EXPECT_THAT(error.what(),
                    StartsWith("controller-side HEAD '" + url("/img/200.iso") + "' raised SSLError: "));
        // The cast succeeds only when the error was thrown with std::throw_with_nested or an
        // equivalent, so the transport error stays reachable as its cause.
        EXPECT_NE(dynamic_cast<const std::nested_exception*>(&error), nullptr) << "no cause kept";
    }
    try {
        // Plain HTTP to a port that refuses: no TLS takes part, and the message names
        // ConnectionError instead of SSLError.
        check_remote_url_head_no_auth("http://127.0.0.1:1/os.iso", 2.0);
        FAIL() << "a refused connection passed";
    } catch (const RemoteHeadUnreachableError& error) {
        EXPECT_THAT(error.what(),
                    StartsWith("controller-side HEAD 'http://127.0.0.1:1/os.iso' raised ConnectionError: "));
    }
}

}  // namespace
}  // namespace kora_installer::utils::redfish
