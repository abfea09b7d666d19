// Replies of the wrong shape: every reader that relies on a shape throws RedfishResponseError naming the
// reply and the member, never another kind of error; absent and empty members still read as nothing.
#include "kora_installer/utils/redfish/reply_shape.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "kora_installer/utils/redfish/exceptions.hpp"
#include "kora_installer/utils/redfish/install_monitor_state.hpp"
#include "kora_installer/utils/redfish/inventory_model.hpp"

namespace kora_installer::utils::redfish {
namespace {

// The source of each reply below; method and address form the start of the error text, followed by
// a colon and the detail.
const ReplySource kReply{"GET", "https://bmc/redfish/v1/Systems/S"};

TEST(ReplyShape, AMemberOfTheWrongShapeNamesTheReplyAndTheMember) {
    struct Case {
        const char* body;
        std::function<void(const Json&)> read;
        const char* detail;
    };
    // The readers' results are dropped, as only the exception matters. Wrapping them gives all
    // three the same signature for the table.
    const auto state = [](const Json& body) { boot_progress_state(body, kReply); };
    const auto codes = [](const Json& body) { post_code_entries(body, kReply); };
    const auto mode = [](const Json& body) { extract_mode(body, kReply); };
    // The detail names the shape that was found and the one expected. One bad entry spoils the
    // whole list even after a good one, and a nested member is named by its own key, without the
    // path to it.
    const std::vector<Case> cases = {
        {R"({"BootProgress": "OSRunning"})", state, R"("BootProgress" is a text, not a JSON map)"},
        {R"({"BootProgress": [1]})", state, R"("BootProgress" is a list, not a JSON map)"},
        {R"({"Members": "B1-0"})", codes, R"("Members" is a text, not a list)"},
        {R"({"Members": {"Id": "B1-0"}})", codes, R"("Members" is a map, not a list)"},
        {R"({"Members": [{"Id": "B1-0"}, 7]})", codes, R"(a "Members" entry is a number, not a JSON map)"},
        {R"({"Members": [null]})", codes, R"(a "Members" entry is null, not a JSON map)"},
        {R"({"Oem": true})", mode, R"("Oem" is a boolean, not a JSON map)"},
        {R"({"Oem": {"Zorvex": "x"}})", mode, R"("Zorvex" is a text, not a JSON map)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        try {
            c.read(Json::parse(c.body));
            // Not fatal, so the remaining rows are still tried.
            ADD_FAILURE() << "no error";
        } catch (const RedfishResponseError& error) {
            EXPECT_EQ(error.detail(), c.detail);
            EXPECT_EQ(std::string(error.what()),
                      "GET https://bmc/redfish/v1/Systems/S: " + std::string(c.detail));
        }
    }
}

// Null, an empty list and an empty text all count as absent, although a text with content in the
// same place is an error. The helpers report this as a null pointer, the reader as an empty list.
TEST(ReplyShape, AbsentOrEmptyMembersReadAsNothing) {
    for (const char* body : {R"({})", R"({"Members": null})", R"({"Members": []})", R"({"Members": ""})"}) {
        EXPECT_EQ(post_code_entries(Json::parse(body), kReply), Json::array()) << body;
        EXPECT_EQ(list_of_maps_member(kReply, Json::parse(body), "Members"), nullptr) << body;
    }
    // An empty map counts as absent too, so a pointer that is not null refers to a map with
    // content.
    EXPECT_EQ(map_member(kReply, Json::parse(R"({"Status": {}})"), "Status"), nullptr);
    EXPECT_EQ(*map_member(kReply, Json::parse(R"({"Status": {"State": "Enabled"}})"), "Status"),
              Json::parse(R"({"State": "Enabled"})"));
}

// The check also applies to the body as a whole, where there is no member to name.
TEST(ReplyShape, AWholeReplyThatIsNoMapNamesItsShape) {
    Response reply{"GET", "https://bmc/redfish/v1", 200, {}, "[1, 2]"};
    try {
        reply.json_object();
        ADD_FAILURE() << "no error";
    } catch (const RedfishResponseError& error) {
        EXPECT_EQ(error.detail(), "the reply is a list, not a JSON map");
    }
    // The text is parsed on each call, so replacing it is enough. Invalid JSON raises the same
    // error type as a wrong shape, which lets a caller handle both in one place.
    reply.text = "not json";
    EXPECT_THROW(reply.json_object(), RedfishResponseError);
}

}  // namespace
}  // namespace kora_installer::utils::redfish
