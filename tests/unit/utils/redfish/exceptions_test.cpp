/*
 * Checks the text that each kind of Redfish error carries and the short summary that
 * redfish_error_summary derives from it. Errors are built directly from a method, URL, status and
 * body, so no server is involved. The long form quotes the body, while the summary looks inside it
 * for the reply's extended information and falls back to a line without the body.
 */
#include "kora_installer/utils/redfish/exceptions.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kora_installer::utils::redfish {
namespace {

constexpr const char* kUrl = "https://bmc/redfish/v1/x";

// The limit counts characters, not bytes: in UTF-8 each of these takes two bytes, so the text
// keeps 600 bytes of body while body() still returns all 800.
TEST(RedfishErrors, HttpErrorTextCutsTheBodyAtThreeHundredCharactersAndKeepsItWhole) {
    std::string body;
    for (int i = 0; i < 400; ++i) body += "\u00e9";
    const RedfishHTTPError error("POST", kUrl, 500, body);
    std::string expected = std::string("POST ") + kUrl + " -> HTTP 500: ";
    for (int i = 0; i < 300; ++i) expected += "\u00e9";
    EXPECT_EQ(error.what(), expected);
    EXPECT_EQ(error.body(), body);
    EXPECT_STREQ(RedfishHTTPError("GET", kUrl, 404).what(), "GET https://bmc/redfish/v1/x -> HTTP 404: ");
    // Control characters come out as visible escapes, so a reply can neither break the message
    // over several lines nor send terminal sequences.
    EXPECT_STREQ(RedfishHTTPError("GET", kUrl, 502, "a\r\nb\x1b[0m").what(),
                 "GET https://bmc/redfish/v1/x -> HTTP 502: a\\r\\nb\\x1b[0m");
}

TEST(RedfishErrors, KindsAndTheirTexts) {
    // The fixed text leaves the body out, though body() still returns it. Code that catches
    // RedfishHTTPError also gets this error.
    const AuthenticationError auth("GET", kUrl, 403, "secret body");
    EXPECT_STREQ(auth.what(), "authentication failed (HTTP 403): invalid BMC username or password");
    EXPECT_NE(dynamic_cast<const RedfishHTTPError*>(&auth), nullptr);
    EXPECT_EQ(auth.body(), "secret body");
    EXPECT_STREQ(TaskFailed("/t/1", "Update.1.0.TransferFailed", "no\nway").what(),
                 "task /t/1 failed: [Update.1.0.TransferFailed] no\\nway");
    EXPECT_STREQ(InsertMediaError("Base.1.18.1.InternalError", "bad").what(),
                 "InsertMedia failed: [Base.1.18.1.InternalError] bad");
    EXPECT_STREQ(RedfishResponseError("GET", kUrl, "the reply is not JSON").what(),
                 "GET https://bmc/redfish/v1/x: the reply is not JSON");
    // Binding the temporary to a const reference keeps it alive to the end of the test, so the
    // cast inspects a live object.
    const std::exception& base = StaleMediaEjectFailed("x");
    EXPECT_NE(dynamic_cast<const RedfishError*>(&base), nullptr);
}

// A usable Resolution wins over Message. Blank text, a non-string or "None" in any letter case
// does not count as a Resolution, and the chosen text is trimmed and escaped. Only the first entry
// is consulted: ["text", {"Message": "m"}] gives the compact line, not "m".
TEST(RedfishErrors, SummaryPrefersTheExtendedInfoOfTheBody) {
    auto body = [](const std::string& entries) {
        return R"({"error": {"code": "x", "@Message.ExtendedInfo": )" + entries + "}}";
    };
    // The fallback has the form of what() without the colon and the body, so an HTML page never
    // reaches the summary.
    const std::string compact = std::string("PATCH ") + kUrl + " -> HTTP 400";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {body(R"([{"Resolution": "None", "Message": "  Slot busy.  "}])"), "Slot busy."},
        {body(R"([{"Resolution": "  Retry later.  ", "Message": "Slot busy."}])"), "Retry later."},
        {body(R"([{"Resolution": "NONE", "Message": "m"}])"), "m"},
        {body(R"([{"Resolution": "   ", "Message": "m"}])"), "m"},
        {body(R"([{"Resolution": 5, "Message": "   "}])"), compact},
        {body(R"([])"), compact},
        {body(R"(["text", {"Message": "m"}])"), compact},
        {body(R"([{"Message": "line\u001b[2J"}])"), "line\\x1b[2J"},
        {R"(["list"])", compact},
        {R"("text")", compact},
        {"<html>", compact},
        {"", compact},
        {R"({"error": "x"})", compact},
    };
    for (const auto& [text, summary] : cases)
        EXPECT_EQ(redfish_error_summary(RedfishHTTPError("PATCH", kUrl, 400, text)), summary) << text;
}

TEST(RedfishErrors, SummaryOfOtherFailuresIsTheirText) {
    // This body would yield "r" for a plain HTTP error, but an authentication error keeps its own
    // text.
    const std::string full = R"({"error": {"@Message.ExtendedInfo": [{"Message": "m", "Resolution": "r"}]}})";
    EXPECT_EQ(redfish_error_summary(AuthenticationError("GET", kUrl, 401, full)),
              "authentication failed (HTTP 401): invalid BMC username or password");
    EXPECT_EQ(redfish_error_summary(TaskFailed("1", "Id", "msg")), "task 1 failed: [Id] msg");
    EXPECT_EQ(redfish_error_summary(std::runtime_error("plain")), "plain");
}

}  // namespace
}  // namespace kora_installer::utils::redfish
