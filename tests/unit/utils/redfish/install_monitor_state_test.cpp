// The installation monitor's reading of the BMC's answers: POST-code ids, the cursor over the newest
// boot, the BootProgress state of a system body and the time-out text.
#include "kora_installer/utils/redfish/install_monitor_state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kora_installer::utils::redfish {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::string> ids(const std::vector<Json>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.value("Id", "<none>"));
    return out;
}

Json read_of(std::initializer_list<const char*> entry_ids) {
    Json entries = Json::array();
    for (const char* id : entry_ids)
        entries.push_back(Json{{"Id", id}, {"Message", std::string("code ") + id}});
    return entries;
}

TEST(PostCodeIds, OnlyBootDashCodeParses) {
    EXPECT_EQ(parse_entry_id("B12-3"), std::make_pair(12LL, 3LL));
    for (const char* odd : {"B1-x", "b1-2", "1-2", "", "B1-2\n", "B1-2-3", "B99999999999999999999-1"})
        EXPECT_EQ(parse_entry_id(odd), std::nullopt) << odd;
}

TEST(PostCodeCursor, ReportsTheNewestBootOnceInCodeOrder) {
    PostCodeCursor cursor;
    EXPECT_THAT(ids(cursor.new_entries(read_of({"B1-5", "B2-1", "B2-0"}))), ElementsAre("B2-0", "B2-1"));
    // Repeated, older and lower entries are never reported again; odd ids are ignored.
    EXPECT_THAT(ids(cursor.new_entries(read_of({"B2-3", "B2-0", "B2-1", "B1-9", "junk", "B2-2"}))),
                ElementsAre("B2-2", "B2-3"));
    EXPECT_THAT(ids(cursor.new_entries(read_of({"B2-1"}))), IsEmpty());
    // An empty read keeps the boot; a new boot, or a counter that went back, starts again at its first entry.
    EXPECT_THAT(ids(cursor.new_entries(Json::array())), IsEmpty());
    EXPECT_EQ(cursor.boot(), 2);
    EXPECT_THAT(ids(cursor.new_entries(read_of({"B2-4", "B3-1", "B3-0"}))), ElementsAre("B3-0", "B3-1"));
    EXPECT_THAT(ids(cursor.new_entries(read_of({"B1-0", "B1-1"}))), ElementsAre("B1-0", "B1-1"));
    EXPECT_EQ(cursor.last_idx(), 1);
    // Equal ids keep their order of arrival.
    Json twins =
        Json::array({{{"Id", "B4-0"}, {"Message", "first"}}, {{"Id", "B4-0"}, {"Message", "second"}}});
    const auto reported = cursor.new_entries(twins);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].value("Message", ""), "first");
}

TEST(MonitorReading, StateMessageAndTimeoutText) {
    const ReplySource system{"GET", "https://bmc/redfish/v1/Systems/S"};
    EXPECT_EQ(boot_progress_state(Json::parse(R"({"BootProgress": {"LastState": "OSRunning"}})"), system),
              "OSRunning");
    for (const char* body :
         {R"({})", R"({"BootProgress": null})", R"({"BootProgress": {}})",
          R"({"BootProgress": {"LastState": ""}})", R"({"BootProgress": {"LastState": null}})"})
        EXPECT_EQ(boot_progress_state(Json::parse(body), system), std::nullopt) << body;

    EXPECT_EQ(post_code_message(Json::parse(R"({"Message": "", "Name": "POST Code"})")), "POST Code");
    EXPECT_EQ(post_code_message(Json::parse(R"({"Message": "0x01"})")), "0x01");
    EXPECT_EQ(post_code_message(Json::parse(R"({"Id": "B1-0"})")), "");

    EXPECT_EQ(monitor_timeout_text(3600, "OSBootStarted"),
              "install monitoring exceeded its 3600s wall-clock budget without completing (last "
              "BootProgress='OSBootStarted')");
    EXPECT_EQ(
        monitor_timeout_text(2.5, std::nullopt),
        "install monitoring exceeded its 2s wall-clock budget without completing (last BootProgress=None)");
}

}  // namespace
}  // namespace kora_installer::utils::redfish
