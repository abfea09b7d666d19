/*
 * Feeds literal JSON text to parse_bundle_info_document and checks both halves of its result, the
 * versions table and the optional error_line. The entries helper flattens the table into a vector,
 * so comparisons cover order as well as content. Three outcomes are told apart: a clean parse
 * without error_line, valid JSON of the wrong shape, which keeps the members read before the
 * fault, and text that is not JSON, which leaves the table empty.
 */
#include "kora_installer/utils/firmware/bundle_info_document.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kora_installer::utils::firmware {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

Entries entries(const TargetVersions& versions) {
    return Entries(versions.begin(), versions.end());
}

TEST(BundleInfoDocument, MembersBecomeTargetVersions) {
    const auto parsed = parse_bundle_info_document(R"({"Version": "1", "Members": [
        {"Name": "VT3_BMC_FW", "Version": "7.1-2"},
        {"Name": "VT3_CEC_FW", "Version": "4.5"},
        {"Name": "VT2_CEC_FW", "Version": "4.5"},
        {"Name": "VT3_NIC_FW", "Version": "32.1", "Extra": [1, 2]},
        {"Name": "VT2_BMC_FW", "Version": "VT-7.0"},
        {"Name": "CUSTOM", "Version": "x"}]})");
    EXPECT_FALSE(parsed.error_line);
    // Two rewrites depend on the name. Both BMC members gain a VT- prefix, even where one is
    // present (VT-7.0 becomes VT-VT-7.0), and VT3_CEC_FW gains _n02 while VT2_CEC_FW keeps 4.5.
    // The unknown key Extra does not disturb its member.
    EXPECT_EQ(entries(parsed.versions), (Entries{{"VT3_BMC_FW", "VT-7.1-2"},
                                                 {"VT3_CEC_FW", "4.5_n02"},
                                                 {"VT2_CEC_FW", "4.5"},
                                                 {"VT3_NIC_FW", "32.1"},
                                                 {"VT2_BMC_FW", "VT-VT-7.0"},
                                                 {"CUSTOM", "x"}}));
}

TEST(BundleInfoDocument, MembersWithoutNameOrVersionAreSkipped) {
    // An absent key and an empty string count alike: the member is dropped and reading goes on, so
    // the complete member at the end still arrives.
    const auto parsed = parse_bundle_info_document(R"({"Members": [
        {"Name": "VT3_BMC_FW"}, {"Name": "VT3_CEC_FW", "Version": ""}, {"Version": "1.0"},
        {"Name": "", "Version": "1.0"}, {}, {"Name": "VT3_NIC_FW", "Version": "32.1"}]})");
    EXPECT_FALSE(parsed.error_line);
    EXPECT_EQ(entries(parsed.versions), (Entries{{"VT3_NIC_FW", "32.1"}}));
}

TEST(BundleInfoDocument, LaterDuplicateWinsAtTheFirstPlace) {
    const auto parsed = parse_bundle_info_document(R"({"Members": [{"Name": "A", "Version": "1"},
        {"Name": "B", "Version": "2"}, {"Name": "A", "Version": "3"}]})");
    // A is overwritten with 3 but keeps the place of its first insertion, ahead of B.
    EXPECT_EQ(entries(parsed.versions), (Entries{{"A", "3"}, {"B", "2"}}));
}

TEST(BundleInfoDocument, DocumentWithoutMembersGivesNothingQuietly) {
    // Key lookup is case-sensitive, so lower-case members counts as absent.
    for (const char* text : {R"({})", R"({"members": [{"Name": "A", "Version": "1"}]})"}) {
        const auto parsed = parse_bundle_info_document(text);
        EXPECT_FALSE(parsed.error_line) << text;
        EXPECT_TRUE(parsed.versions.empty()) << text;
    }
}

TEST(BundleInfoDocument, OtherShapesStopAtTheFaultKeepingEarlierMembers) {
    struct Case {
        const char* text;
        Entries kept;
    };
    // A value of another type, null included, ends the reading instead of skipping the member. In
    // the sixth case A is kept, the bare string B stops the loop and C is not reached.
    const Case cases[] = {
        {R"([{"Name": "A", "Version": "1"}])", {}},
        {R"("Members")", {}},
        {R"(null)", {}},
        {R"({"Members": {"Name": "A", "Version": "1"}})", {}},
        {R"({"Members": "AB"})", {}},
        {R"({"Members": [{"Name": "A", "Version": "1"}, "B", {"Name": "C", "Version": "3"}]})", {{"A", "1"}}},
        {R"({"Members": [{"Name": "A", "Version": "1"}, {"Name": 5, "Version": "2"}]})", {{"A", "1"}}},
        {R"({"Members": [{"Name": "A", "Version": 2}]})", {}},
        {R"({"Members": [{"Name": "VT3_BMC_FW", "Version": null}]})", {}},
        {R"({"Members": [{"Name": ["VT3_BMC_FW"], "Version": "1"}]})", {}},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_bundle_info_document(c.text);
        // Fatal on failure, because the next line dereferences the optional.
        ASSERT_TRUE(parsed.error_line) << c.text;
        EXPECT_TRUE(parsed.error_line->starts_with("Error processing info-v0 file: ")) << *parsed.error_line;
        EXPECT_EQ(entries(parsed.versions), c.kept) << c.text;
    }
}

TEST(BundleInfoDocument, TextThatIsNotJson) {
    for (const char* text : {"", "{", "{\"Members\": [}", "Members: []", "{\"a\": 1} trailing"}) {
        const auto parsed = parse_bundle_info_document(text);
        ASSERT_TRUE(parsed.error_line) << text;
        EXPECT_TRUE(parsed.error_line->starts_with("Error parsing JSON in info-v0: ")) << *parsed.error_line;
        EXPECT_GT(parsed.error_line->size(), std::string("Error parsing JSON in info-v0: ").size());
        EXPECT_TRUE(parsed.versions.empty());
    }
}

TEST(BundleInfoDocument, BytesThatAreNotUtf8AreAnUnreadableFile) {
    // The byte 0xff cannot occur in UTF-8. This is reported under the processing prefix, not the
    // JSON parsing one.
    const auto parsed =
        parse_bundle_info_document("{\"Members\": [{\"Name\": \"A\xff\", \"Version\": \"1\"}]}");
    ASSERT_TRUE(parsed.error_line);
    EXPECT_TRUE(parsed.error_line->starts_with("Error processing info-v0 file: "));
    EXPECT_TRUE(parsed.versions.empty());
}

}  // namespace
}  // namespace kora_installer::utils::firmware
