// The ISO install's request bodies as the BMC receives them, the image address for SimpleUpdate, and the
// judgement of insert refusals and of slots after insertion.
#include "kora_installer/utils/redfish/iso_requests.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kora_installer::utils::redfish {
namespace {

// The bodies are compared as whole texts, so a reordered member or a changed separator fails here
// even where the JSON would mean the same. The SimpleUpdate target has no leading slash, unlike
// the request paths checked at the end.
TEST(IsoRequests, BodiesKeepTheirMemberOrder) {
    EXPECT_EQ(dump_json(simple_update_body("192.0.2.10:8080/os.iso", "Ventaro_OS_Image_CPU_0")),
              R"({"TransferProtocol": "HTTP", "ImageURI": "192.0.2.10:8080/os.iso", )"
              R"("Targets": ["redfish/v1/UpdateService/FirmwareInventory/Ventaro_OS_Image_CPU_0"]})");
    EXPECT_EQ(dump_json(insert_media_body("file:///media/vt_arm_os/image/image.iso")),
              R"({"Image": "file:///media/vt_arm_os/image/image.iso", "TransferMethod": "Stream"})");
    EXPECT_EQ(dump_json(boot_override_body()),
              R"({"Boot": {"BootSourceOverrideEnabled": "Once", "BootSourceOverrideMode": "UEFI", )"
              R"("BootSourceOverrideTarget": "Usb", "UefiTargetBootSourceOverride": "None", "BootNext": "", )"
              R"("AutomaticRetryConfig": "Disabled"}})");
    EXPECT_EQ(dump_json(chassis_reset_body()), R"({"ResetType": "ArmReset"})");
    EXPECT_EQ(chassis_reset_path("Card1"), "/redfish/v1/Chassis/Card1/Actions/Oem/ZorvexChassis.Reset");
    EXPECT_EQ(system_settings_path("Card1-SoC"), "/redfish/v1/Systems/Card1-SoC/Settings");
}

TEST(IsoRequests, ImageUriIsServerAndFileNameWithoutScheme) {
    struct Case {
        std::string server, file, uri;
    };
    const Case cases[] = {
        {"192.0.2.10:8080", "/srv/isos/os.iso", "192.0.2.10:8080/os.iso"},
        {"  HTTP://192.0.2.10:8080// ", "/srv/isos/os.iso", "192.0.2.10:8080/os.iso"},
        {"https://192.0.2.10/isos/", "a/b.iso", "192.0.2.10/isos/b.iso"},
        {"hTTpS://h", "plain.iso", "h/plain.iso"},
    };
    for (const auto& c : cases) EXPECT_EQ(build_image_uri(c.server, c.file), c.uri) << c.server;
}

TEST(IsoRequests, InsertRefusalsWithKnownIdsBecomeInsertMediaErrors) {
    const std::string body =
        R"({"error": {"code": "Base.1.18.1.InternalError", "message": ")" + std::string(1000, 'x') + "\"}}";
    // The result is an optional: it holds an error when the body contains a known message id and
    // is empty otherwise, so it must be tested before it is dereferenced.
    const auto refusal = classify_insert_failure("IMAGE", body);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->message_id(), "Base.1.18.1.InternalError");
    // The body is longer than 1000 characters and is cut to its first 300; the prefix naming the
    // slot is not counted in them.
    EXPECT_EQ(refusal->message(), "InsertMedia IMAGE: " + body.substr(0, 300));
    EXPECT_EQ(std::string(refusal->what()),
              "InsertMedia failed: [Base.1.18.1.InternalError] " + refusal->message());
    // This body is a bare id and not JSON, so the id is found in the text itself, without a parsed
    // error object.
    EXPECT_EQ(classify_insert_failure("CONFIG", "ResourceEvent.1.0.ResourceErrorsDetected")->message_id(),
              "ResourceEvent.1.0.ResourceErrorsDetected");
    // An id that is not among the known ones gives an empty result and leaves the judgement to the
    // caller.
    EXPECT_FALSE(classify_insert_failure("IMAGE", R"({"error": {"code": "Base.1.0.GeneralError"}})"));
    // The cut counts characters, not bytes.
    const std::string wide = "Base.1.18.1.InternalError " + std::string(400, 'x').replace(0, 300, 300, 'y');
    // The first character takes two bytes, so 300 characters are 2 + 299 = 301 bytes. A cut by
    // bytes would give 300.
    EXPECT_EQ(classify_insert_failure("IMAGE", "\u00e9" + wide)->message().size(),
              std::string("InsertMedia IMAGE: ").size() + 301);
}

TEST(IsoRequests, OnlyBooleanTrueThroughUriConfirmsASlot) {
    struct Case {
        const char* body;
        std::optional<std::string> failure;
    };
    // No text means the slot is confirmed. Otherwise the text shows both values as received, so
    // the string 'true' can be told from the boolean True and an absent member reads None. The
    // number 1 and the lower-case 'uri' do not confirm the slot.
    const Case cases[] = {
        {R"({"Inserted": true, "ConnectedVia": "URI"})", std::nullopt},
        {R"({"Inserted": false, "ConnectedVia": "NotConnected"})",
         "VirtualMedia/IMAGE: Inserted=False ConnectedVia='NotConnected' (expected True / 'URI')"},
        {R"({"Inserted": true, "ConnectedVia": "Applet"})",
         "VirtualMedia/IMAGE: Inserted=True ConnectedVia='Applet' (expected True / 'URI')"},
        {R"({"Inserted": "true", "ConnectedVia": "URI"})",
         "VirtualMedia/IMAGE: Inserted='true' ConnectedVia='URI' (expected True / 'URI')"},
        {R"({"Inserted": true})",
         "VirtualMedia/IMAGE: Inserted=True ConnectedVia=None (expected True / 'URI')"},
        {R"({"Inserted": 1, "ConnectedVia": "uri"})",
         "VirtualMedia/IMAGE: Inserted=1 ConnectedVia='uri' (expected True / 'URI')"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(insert_not_confirmed_text("IMAGE", Json::parse(c.body)), c.failure) << c.body;

    // The pre-flight reads any true value as occupied.
    for (const char* body : {R"({"Inserted": true})", R"({"Inserted": "false"})", R"({"Inserted": 2})"})
        EXPECT_TRUE(slot_reads_inserted(Json::parse(body))) << body;
    // Absent, null, false and the empty string read as free. The string "false" above is not empty
    // and so reads as occupied: this check is looser than the confirmation after an insert, which
    // wants the boolean true.
    for (const char* body :
         {R"({})", R"({"Inserted": null})", R"({"Inserted": false})", R"({"Inserted": ""})"})
        EXPECT_FALSE(slot_reads_inserted(Json::parse(body))) << body;
}

}  // namespace
}  // namespace kora_installer::utils::redfish
