// The inventory walk against the mock BMC: its request sequence, the defaults of empty or odd
// collections, the refusals, and the best-effort readers of identity, mode and firmware versions.
#include "kora_installer/utils/redfish/inventory.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kora_installer/utils/redfish/exceptions.hpp"
#include "support/redfish_test_support.hpp"

namespace kora_installer::utils::redfish {
namespace {

using kora_installer::testing::mock_client;
using kora_installer::testing::RedfishLogCapture;
using kora_installer::testing::RequestWindow;
using nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A string_view can't be joined to a string with +, hence the std::string conversions where paths
// are built.
constexpr std::string_view kSystem = "/redfish/v1/Systems/Card1-SoC";
constexpr std::string_view kFwInventory = "/redfish/v1/UpdateService/FirmwareInventory";

// Lets a test lay its own bodies or fault rules over the mock and still get at what the mock
// served before. GoogleTest builds a new fixture object for each test, so saved_ starts out empty
// every time.
class InventoryAgainstMock : public kora_installer::testing::MockBmcSuite {
  protected:
    // Each path is read and saved before the new bodies go in; after that, original() could only
    // fetch the replacement. These reads are requests too, so tests that count requests open their
    // window after calling this.
    void resources(const json& bodies) {
        for (const auto& [path, body] : bodies.items()) original(path);
        bmc_->set_knobs(json{{"resources", bodies}});
    }
    void faults(const json& rules) { bmc_->set_knobs(json{{"faults", rules}}); }
    // The mock's own body of a resource, as it was before this test laid another over it.
    json original(const std::string& path) {
        // Only the first call for a path asks the mock; later calls return the saved body, even
        // when another one now lies over it.
        if (!saved_.contains(path)) {
            auto client = mock_client(*bmc_);
            try {
                saved_[path] = json::parse(client->get(path).text);
            } catch (const RedfishHTTPError&) {
                // A path that the mock answers with an HTTP error is saved as null. The entry
                // exists all the same, so it isn't asked for again.
                saved_[path] = nullptr;
            }
        }
        return saved_[path];
    }
    // The members are plain JSON and not a list of addresses, so that tests can also pass false or
    // a string.
    static json collection(const std::string& path, json members) {
        return json{{"@odata.id", path}, {"Members", std::move(members)}};
    }

    json saved_ = json::object();
};

// Runs discover() on the untouched mock and pins both its results and its traffic. The window
// opens before the client is made, so the list also shows that building a client sends nothing.
TEST_F(InventoryAgainstMock, WalksTheTreeInOrderWithGetsOnly) {
    RequestWindow window(*bmc_);
    auto client = mock_client(*bmc_);
    const auto inventory = discover(*client);

    EXPECT_EQ(inventory.bmc_manager_id(), "BMC");
    EXPECT_EQ(inventory.system_id(), "Card1-SoC");
    EXPECT_EQ(inventory.chassis_id(), "Card1");
    EXPECT_EQ(inventory.os_image_target(), "Ventaro_OS_Image_ARM");
    EXPECT_EQ(inventory.os_config_target(), "Ventaro_OS_Config_ARM");
    EXPECT_EQ(inventory.vm_image_slot(), "IMAGE");
    EXPECT_EQ(inventory.vm_config_slot(), "CONFIG");
    EXPECT_EQ(inventory.multipart_push_uri(), "/redfish/v1/UpdateService/update-multipart");
    EXPECT_EQ(inventory.bmc_firmware_version(), "VT4-26.04-3");
    EXPECT_EQ(inventory.device_mode(), "DPU");
    EXPECT_EQ(inventory.psid(), "VTR0000004411");
    EXPECT_EQ(inventory.part_number(), "VT4-2P200-A1");
    EXPECT_EQ(inventory.serial_number(), "VT4SN0001234");
    // Only the running slots are filled. The mock's pending members are read as well, as the
    // request list shows, but they leave their slots empty.
    auto expected = empty_fw_versions();
    expected["bmc"].running = "VT4-26.04-3";
    expected["nic"].running = "32.43.1014";
    expected["cec"].running = "00.02.0182.0000";
    expected["soc"].running = "4.10.0-41";
    EXPECT_EQ(inventory.fw_versions(), expected);

    const std::string fw(kFwInventory);
    // The firmware collection is fetched once and serves both the OS targets and the version
    // reads. The system is fetched twice, since identity and mode are read separately. Of the
    // chassis only the collection is read.
    EXPECT_THAT(
        window.lines(),
        ElementsAre("GET /redfish/v1/Managers", "GET /redfish/v1/Managers/BMC", "GET /redfish/v1/Systems",
                    "GET /redfish/v1/Chassis", "GET /redfish/v1/UpdateService", "GET " + fw,
                    "GET " + std::string(kSystem), "GET " + std::string(kSystem),
                    "GET " + fw + "/Ventaro_FW_ERoT", "GET " + fw + "/Ventaro_FW_ERoT_pending",
                    "GET " + fw + "/Ventaro_FW_BMC", "GET " + fw + "/Ventaro_FW_BMC_pending",
                    "GET " + fw + "/Ventaro_FW_NIC", "GET " + fw + "/Ventaro_FW_NIC_pending",
                    "GET " + fw + "/Ventaro_FW_CPU", "GET " + fw + "/Ventaro_FW_CPU_pending"));
}

TEST_F(InventoryAgainstMock, EmptyAndOddCollectionsFallBackToTheDefaults) {
    // Each body lacks something in a different way: no Members at all, members without a string
    // address, an empty push address, and Members set to false, which counts as an empty list. The
    // default manager needs a body of its own here, because a manager without a FirmwareVersion
    // would end the walk.
    resources({
        {"/redfish/v1/Managers", {{"@odata.id", "/redfish/v1/Managers"}}},
        {"/redfish/v1/Managers/Ventaro_BMC_0", {{"FirmwareVersion", "VT4-26.04-3"}}},
        {"/redfish/v1/Systems",
         collection("/redfish/v1/Systems", json::array({{{"@odata.id", 5}}, json::object()}))},
        {"/redfish/v1/Chassis",
         collection("/redfish/v1/Chassis", json::array({{{"@odata.id", "/redfish/v1/Chassis/A//"}},
                                                        {{"@odata.id", "/redfish/v1/Chassis/B"}}}))},
        {"/redfish/v1/UpdateService", {{"MultipartHttpPushUri", ""}}},
        {std::string(kFwInventory), collection(std::string(kFwInventory), false)},
    });
    RedfishLogCapture log;
    auto client = mock_client(*bmc_);
    const auto inventory = discover(*client);

    EXPECT_EQ(inventory.bmc_manager_id(), "Ventaro_BMC_0");
    EXPECT_EQ(inventory.system_id(), "Ventaro_0");
    // The id loses the trailing slashes of "/redfish/v1/Chassis/A//", while the log line checked
    // below shows the address as it was received.
    EXPECT_EQ(inventory.chassis_id(), "A");
    EXPECT_EQ(inventory.multipart_push_uri(), "/redfish/v1/UpdateService/update-multipart");
    EXPECT_EQ(inventory.os_image_target(), std::nullopt);
    EXPECT_EQ(inventory.os_config_target(), std::nullopt);
    EXPECT_EQ(inventory.fw_versions(), empty_fw_versions());
    // The default system does not exist on this BMC: identity absent, mode the default.
    EXPECT_EQ(inventory.device_mode(), "DPU");
    EXPECT_EQ(inventory.psid(), std::nullopt);
    const auto lines = log.lines_of(INVENTORY_LOGGER);
    EXPECT_THAT(lines,
                Contains("DEBUG kora_installer.utils.redfish.inventory: no Managers members; using default "
                         "'Ventaro_BMC_0'"));
    EXPECT_THAT(lines,
                Contains("DEBUG kora_installer.utils.redfish.inventory: no Systems members; using default "
                         "'Ventaro_0'"));
    EXPECT_THAT(lines,
                Contains("DEBUG kora_installer.utils.redfish.inventory: multiple Chassis members found (2); "
                         "using first: /redfish/v1/Chassis/A//"));
    // A missing OS image target is only a warning: discover() still returns, with the target
    // absent.
    EXPECT_THAT(lines,
                Contains("WARNING kora_installer.utils.redfish.inventory: no OS_Image target id found in "
                         "FirmwareInventory; ISO flow will fail (firmware version VT4-26.04-3, 0 members "
                         "scanned)"));
    EXPECT_THAT(lines, Contains(HasSubstr("System identity read failed: ")));
}

// A target id has to match from end to end, and the first match in collection order is taken for
// each kind.
TEST_F(InventoryAgainstMock, TheFirstWholeMatchOfEachTargetKindWins) {
    const std::string fw(kFwInventory);
    json listed = json::array();
    // Four ids fail: one has text after the number, one has "image" in lower case, one ends in
    // X86, and one is in capitals throughout. The V and T of the first word may take either case,
    // so "VenTaro" and "ventaro" match. "CPU_12" beats "CPU_0" because it is listed earlier, not
    // because of its number.
    for (const auto* id : {"Ventaro_OS_Image_CPU_0_x", "Ventaro_OS_image_ARM", "Ventaro_OS_Image_X86",
                           "VENTARO_OS_Config_ARM", "VenTaro_OS_Image_ARM", "Ventaro_OS_Image_CPU_0",
                           "ventaro_OS_Config_CPU_12", "Ventaro_OS_Config_CPU_0"})
        listed.push_back({{"@odata.id", fw + "/" + id}});
    resources({{fw, collection(fw, listed)}});
    auto client = mock_client(*bmc_);
    const auto inventory = discover(*client);
    EXPECT_EQ(inventory.os_image_target(), "VenTaro_OS_Image_ARM");
    EXPECT_EQ(inventory.os_config_target(), "ventaro_OS_Config_CPU_12");
}

TEST_F(InventoryAgainstMock, ManagerWithoutFirmwareVersionEndsTheWalk) {
    // The field left out, null, a number and an empty string: all four end in the same error.
    const std::vector<std::optional<json>> versions = {std::nullopt, json(nullptr), json(42), json("")};
    for (const auto& version : versions) {
        json manager = {{"Id", "BMC"}};
        if (version) manager["FirmwareVersion"] = *version;
        // The overlay comes before the window, since its first round reads the original manager
        // from the mock.
        resources({{"/redfish/v1/Managers/BMC", manager}});
        RequestWindow window(*bmc_);
        auto client = mock_client(*bmc_);
        try {
            discover(*client);
            FAIL() << manager.dump();
        } catch (const InventoryError& error) {
            EXPECT_STREQ(error.what(), "Manager BMC has no FirmwareVersion field; cannot run version gate.");
        }
        // The walk stops right after the manager, before anything is asked about systems or
        // firmware.
        EXPECT_THAT(window.lines(), ElementsAre("GET /redfish/v1/Managers", "GET /redfish/v1/Managers/BMC"));
    }
    // A single blank is a non-empty string, so it is accepted and returned untrimmed.
    resources({{"/redfish/v1/Managers/BMC", {{"FirmwareVersion", " "}}}});
    auto client = mock_client(*bmc_);
    EXPECT_EQ(discover(*client).bmc_firmware_version(), " ");
}

TEST_F(InventoryAgainstMock, RepliesOfTheWrongShapeAreRedfishErrors) {
    // A string as Members, a member that is a string and not an object, and a body that is an
    // array. Unlike a Members of false, none of these falls back to a default.
    const std::vector<json> bodies = {
        collection("/redfish/v1/Systems", "Card1-SoC"),
        collection("/redfish/v1/Systems", json::array({"/redfish/v1/Systems/Card1-SoC"})),
        json::array({1, 2}),
    };
    for (const auto& body : bodies) {
        resources({{"/redfish/v1/Systems", body}});
        auto client = mock_client(*bmc_);
        EXPECT_THROW(discover(*client), RedfishResponseError) << body.dump();
    }
    // Puts the good Systems body back so that the walk gets as far as Chassis. Otherwise the error
    // expected next could still come from Systems.
    resources({{"/redfish/v1/Systems", original("/redfish/v1/Systems")}});
    faults(json::array({{{"path", "/redfish/v1/Chassis"}, {"status", 200}, {"text", "<html>busy</html>"}}}));
    auto client = mock_client(*bmc_);
    EXPECT_THROW(discover(*client), RedfishResponseError);
    // This rule list takes the place of the last one: Chassis has to answer properly again for the
    // walk to reach UpdateService and its 401.
    faults(json::array({{{"path", "/redfish/v1/UpdateService"}, {"status", 401}}}));
    EXPECT_THROW(discover(*client), AuthenticationError);
}

// Calls read_device_mode() directly, where an unknown mode is nullopt. The default "DPU" seen from
// discover() doesn't come from here.
TEST_F(InventoryAgainstMock, DeviceModeFromTheSystemOrItsOemSubResource) {
    struct Case {
        json system_mode;  // the system's top-level Mode (null: none)
        json oem;          // the OEM sub-resource's body (null: it answers 404)
        std::optional<std::string> expected;
        std::size_t requests;
    };
    // The request count shows whether the sub-resource was consulted. "NicMode" settles it in one
    // GET; a missing or empty mode leads to a second. The number 7 isn't empty, so it ends the
    // search after one GET, though it names no mode and the sub-resource would have said NIC.
    const std::vector<Case> cases = {
        {"NicMode", {{"Id", "Zorvex"}}, "NIC", 1},
        {nullptr, {{"Mode", "NicMode"}}, "NIC", 2},
        {"", {{"Oem", {{"Zorvex", {{"Mode", "DpuMode"}}}}}}, "DPU", 2},
        {nullptr, nullptr, std::nullopt, 2},
        {7, {{"Mode", "NicMode"}}, std::nullopt, 1},
        {"", {{"Mode", ""}}, std::nullopt, 2},
    };
    for (const auto& c : cases) {
        auto system = original(std::string(kSystem));
        // A mode under the system's own "Oem" would win over the top-level one that the case sets,
        // so it has to go. The system is a copy, and each round starts from the saved body again.
        system.erase("Oem");
        if (!c.system_mode.is_null()) system["Mode"] = c.system_mode;
        resources({{std::string(kSystem), system}, {std::string(kSystem) + "/Oem/Zorvex", c.oem}});
        RequestWindow window(*bmc_);
        RedfishLogCapture log;
        auto client = mock_client(*bmc_);
        EXPECT_EQ(read_device_mode(*client, "Card1-SoC"), c.expected) << system.dump() << c.oem.dump();
        EXPECT_EQ(window.requests().size(), c.requests) << c.oem.dump();
        if (c.oem.is_null()) {
            EXPECT_THAT(log.lines_of(INVENTORY_LOGGER),
                        Contains(HasSubstr(
                            "device-mode read from /redfish/v1/Systems/Card1-SoC/Oem/Zorvex failed: ")));
        }
        // Only the last case passes this test: the third also has an empty system mode, but its
        // sub-resource supplies DPU.
        if (c.system_mode == "" && !c.expected) {
            EXPECT_THAT(
                log.lines_of(INVENTORY_LOGGER),
                Contains("DEBUG kora_installer.utils.redfish.inventory: unrecognized device Mode value: ''"));
        }
    }
}

// Each field stands alone: an empty AssetTag or a missing SerialNumber leaves just that one
// absent, and the part number still comes through.
TEST_F(InventoryAgainstMock, IdentityIsBestEffort) {
    auto system = original(std::string(kSystem));
    system["AssetTag"] = "";
    system["PartNumber"] = "VT4-2P200-A1";
    system.erase("SerialNumber");
    resources({{std::string(kSystem), system}});
    auto client = mock_client(*bmc_);
    const auto identity = read_identity(*client, "Card1-SoC");
    EXPECT_EQ(identity.psid, std::nullopt);
    EXPECT_EQ(identity.part_number, "VT4-2P200-A1");
    EXPECT_EQ(identity.serial_number, std::nullopt);

    // When the whole read fails, the caller gets an identity with absent fields and one log line,
    // not an exception.
    faults(json::array({{{"path", std::string(kSystem)}, {"status", 404}}}));
    RedfishLogCapture log;
    const auto missing = read_identity(*client, "Card1-SoC");
    EXPECT_EQ(missing.part_number, std::nullopt);
    EXPECT_THAT(log.lines_of(INVENTORY_LOGGER), ElementsAre(HasSubstr("System identity read failed: ")));
}

// Running and pending slots are filled separately, each by the first member in collection order
// that gives a non-empty version. A member that can't be read is logged and skipped.
TEST_F(InventoryAgainstMock, FirmwareSlotsTakeTheFirstVersionReadAndNothingOffTheBmc) {
    const std::string fw(kFwInventory);
    const auto member = [&](const std::string& id) { return json{{"@odata.id", fw + "/" + id}}; };
    // The port is the mock's own, but the host is spelled "localhost". The address is still
    // treated as foreign: no request goes out for it, and the log names it as a failed read.
    const std::string foreign = "https://localhost:" + std::to_string(bmc_->port()) + fw + "/Other_FW_NIC";
    // A_FW_BMC has an empty version, so B_FW_BMC fills the running slot and C_FW_BMC is no longer
    // asked. The pending pair goes the same way, with null in place of the empty string.
    // "_PENDING" in capitals isn't the pending suffix, so X_FW_NIC_PENDING lands in the running
    // slot, its number 3214 turned into text. "Unrelated" has no component and is never fetched.
    resources({
        {fw, collection(fw, json::array({member("A_FW_BMC"), member("B_FW_BMC"), member("C_FW_BMC"),
                                         member("A_FW_BMC_pending"), member("B_FW_BMC_pending"),
                                         json{{"@odata.id", foreign}}, member("X_FW_NIC_PENDING"),
                                         member("Unrelated")}))},
        {fw + "/A_FW_BMC", {{"Version", ""}}},
        {fw + "/B_FW_BMC", {{"Version", "VT4-26.07-1"}}},
        {fw + "/C_FW_BMC", {{"Version", "never read"}}},
        {fw + "/A_FW_BMC_pending", {{"Version", nullptr}}},
        {fw + "/B_FW_BMC_pending", {{"Version", "VT4-26.08-0"}}},
        {fw + "/X_FW_NIC_PENDING", {{"Version", 3214}}},
    });
    RequestWindow window(*bmc_);
    RedfishLogCapture log;
    auto client = mock_client(*bmc_);
    const auto versions = read_fw_versions(*client);
    EXPECT_EQ(versions.at("bmc"), (FwSlots{"VT4-26.07-1", "VT4-26.08-0"}));
    EXPECT_EQ(versions.at("nic"), (FwSlots{"3214", std::nullopt}));
    EXPECT_THAT(window.lines(),
                ElementsAre("GET " + fw, "GET " + fw + "/A_FW_BMC", "GET " + fw + "/B_FW_BMC",
                            "GET " + fw + "/A_FW_BMC_pending", "GET " + fw + "/B_FW_BMC_pending",
                            "GET " + fw + "/X_FW_NIC_PENDING"));
    // Exactly one line: an empty or null version is passed over silently, and only the refused
    // address is logged.
    EXPECT_THAT(log.lines_of(INVENTORY_LOGGER),
                ElementsAre(HasSubstr("FW inventory read Other_FW_NIC failed: ")));

    // A failure of the collection itself isn't tolerated as a member's is; the error reaches the
    // caller.
    faults(json::array({{{"path", fw}, {"status", 500}}}));
    EXPECT_THROW(read_fw_versions(*client), RedfishHTTPError);
}

}  // namespace
}  // namespace kora_installer::utils::redfish
