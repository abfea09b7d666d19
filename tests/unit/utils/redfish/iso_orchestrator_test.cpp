// The ISO install driver against the mock BMC: the call sequences of the local and the remote path as
// the mock journals them, stale media, the BMC firmware gate, refused and unconfirmed inserts, and a boot
// override that fails before the reset.
#include "kora_installer/utils/redfish/iso_orchestrator.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "kora_installer/utils/redfish/exceptions.hpp"
#include "kora_installer/utils/redfish/http_server.hpp"
#include "kora_installer/utils/redfish/iso_preflights.hpp"
#include "kora_installer/utils/redfish/version_gate.hpp"
#include "support/iso_images.hpp"
#include "support/redfish_test_support.hpp"
#include "support/temp_dir.hpp"

namespace kora_installer::utils::redfish {
namespace {

using kora_installer::testing::iso_with_label;
using kora_installer::testing::mock_client;
using kora_installer::testing::RedfishLogCapture;
using kora_installer::testing::RequestWindow;
using kora_installer::testing::TempDir;
using nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Paths from which the expected request lines are built; kVm ends in a slash so that a slot name
// can follow directly. The tests take a driver through preflight, upload, insert, boot and reset,
// and eject, alone or in sequence, and mostly compare the full list of requests the mock saw in a
// window. A request too many or out of order therefore fails as surely as a missing one.
const std::string kVm = "/redfish/v1/Managers/BMC/VirtualMedia/";
const std::string kSimpleUpdate = "/redfish/v1/UpdateService/Actions/UpdateService.SimpleUpdate";
const std::string kSettings = "/redfish/v1/Systems/Card1-SoC/Settings";
const std::string kReset = "/redfish/v1/Chassis/Card1/Actions/Oem/ZorvexChassis.Reset";

// Each test gets a connected client, a discovered inventory and two image files. local() starts a
// file server and returns settings that name it, driver() builds the orchestrator under test, and
// a RequestWindow opened after both limits the journal to the calls of interest.
class IsoAgainstMock : public kora_installer::testing::MockBmcSuite {
  protected:
    void SetUp() override {
        MockBmcSuite::SetUp();
        client_ = mock_client(*bmc_);
        // Discovery sends requests of its own. Done here, they fall before any window a test opens
        // and stay out of the expected lists.
        inventory_ = std::make_unique<Inventory>(discover(*client_));
        image_ = (dir_.path() / "os.iso").string();
        std::ofstream(image_) << std::string(300000, 'o');
        config_ = iso_with_label(dir_.path() / "cidata.iso", "CIDATA");
    }

    // Serves the two images as the install flow does and names the server in the settings.
    ISOConfig local(bool with_config = true) {
        // The keys are the names in the served addresses, so "os.iso" is fetched as base +
        // "/os.iso" whatever the path on disk.
        core::OrderedMap<std::string, std::string> files{{"os.iso", image_}};
        if (with_config) files.set("cidata.iso", config_);
        // Held by the fixture so that it stays up while the BMC pulls. A further call to local()
        // replaces it.
        server_ = std::make_unique<EphemeralISOServer>(files, "127.0.0.1");
        server_->start();
        ISOConfig cfg;
        cfg.image_path = image_;
        if (with_config) cfg.config_path = config_;
        cfg.http_server = server_->base();
        return cfg;
    }

    ISOOrchestrator driver(ISOConfig cfg, RedfishClient* client = nullptr) {
        ISOOrchestratorOptions options;
        options.progress_cb = [this](auto percent, const auto&, double) { percents_.push_back(percent); };
        options.task_waiter = [this](RedfishClient& c, std::string_view handle, double timeout,
                                     const TaskWaitOptions& wait) {
            // Notes the timeout and interval the driver asked for, then polls every 0.05 s
            // instead. A test can so check the 3600 s and 4 s without waiting for them, and the
            // progress callback is still passed on.
            waits_.push_back({timeout, wait.poll_s});
            return TaskWaiter::wait(c, handle, timeout, {.poll_s = 0.05, .on_progress = wait.on_progress});
        };
        return ISOOrchestrator(client ? *client : *client_, *inventory_, std::move(cfg), std::move(options));
    }

    // "METHOD path" of the requests, task polls folded into one "GET task" line per run of polls.
    static std::vector<std::string> folded(const RequestWindow& window) {
        // The number of polls depends on timing, so a run of them counts as one. A POST, three
        // task GETs and another POST give "POST …", "GET task", "POST …"; polls after the second
        // POST start a new entry.
        std::vector<std::string> out;
        for (const auto& line : window.lines()) {
            const bool poll = line.find("/TaskService/Tasks/") != std::string::npos;
            if (poll && !out.empty() && out.back() == "GET task") continue;
            out.push_back(poll ? "GET task" : line);
        }
        return out;
    }

    // Media left in a slot by an earlier run.
    void leave_inserted(const std::string& slot) {
        // Goes through the plain client and not the driver. Call it before opening a window, or
        // the insert shows up among the driver's requests.
        client_->post(kVm + slot + "/Actions/VirtualMedia.InsertMedia",
                      Json::parse(R"({"Image": "http://old/old.iso", "TransferMethod": "Stream"})"), {204});
    }

    static std::string body_of(const RequestWindow& window, const std::string& path) {
        for (const auto& r : window.requests())
            if (r.value("path", "") == path) return r.value("body", "");
        return "<none>";
    }

    TempDir dir_;
    std::unique_ptr<RedfishClient> client_;
    std::unique_ptr<Inventory> inventory_;
    std::unique_ptr<EphemeralISOServer> server_;
    std::string image_;
    std::string config_;
    // Timeout and poll interval in seconds, one pair per task wait.
    std::vector<std::pair<double, double>> waits_;
    std::vector<std::optional<Json>> percents_;
};

TEST_F(IsoAgainstMock, LocalInstallWithConfigInOrder) {
    auto cfg = local();
    // Opened after the server is set up and before the driver is built, so it holds exactly what
    // the driver sends.
    RequestWindow window(*bmc_);
    auto orch = driver(cfg);
    orch.preflight();
    orch.upload_images();
    // The BMC has pulled both images: the file server is no longer needed.
    server_->stop();
    orch.insert_media();
    orch.boot_and_reset();
    orch.eject_image();
    orch.eject_config();

    // Both pulls finish before anything is inserted, and both inserts come before either slot is
    // read back. The single FirmwareInventory GET reads the version of the uploaded image; the
    // configuration image has no such read.
    EXPECT_THAT(folded(window),
                ElementsAre("GET /redfish/v1/UpdateService", "GET " + kVm + "IMAGE", "GET " + kVm + "CONFIG",
                            "POST " + kSimpleUpdate, "GET task", "POST " + kSimpleUpdate, "GET task",
                            "GET /redfish/v1/UpdateService/FirmwareInventory/Ventaro_OS_Image_ARM",
                            "POST " + kVm + "IMAGE/Actions/VirtualMedia.InsertMedia",
                            "POST " + kVm + "CONFIG/Actions/VirtualMedia.InsertMedia", "GET " + kVm + "IMAGE",
                            "GET " + kVm + "CONFIG", "PATCH " + kSettings, "POST " + kReset,
                            "POST " + kVm + "IMAGE/Actions/VirtualMedia.EjectMedia",
                            "POST " + kVm + "CONFIG/Actions/VirtualMedia.EjectMedia"));

    // The indexes follow the list above: 0 and 1 are the uploads, 2 and 3 the inserts, 4 the
    // reset, 5 and 6 the ejects.
    const auto posts = window.requests("POST");
    const std::string base = cfg.http_server.value();
    // The text is compared byte for byte, so key order and spacing count as well. The address has
    // no scheme, since TransferProtocol names it, and the target has no leading slash.
    EXPECT_EQ(
        posts[0].value("body", ""),
        R"({"TransferProtocol": "HTTP", "ImageURI": ")" + base +
            R"(/os.iso", "Targets": ["redfish/v1/UpdateService/FirmwareInventory/Ventaro_OS_Image_ARM"]})");
    EXPECT_EQ(
        posts[1].value("body", ""),
        R"({"TransferProtocol": "HTTP", "ImageURI": ")" + base +
            R"(/cidata.iso", "Targets": ["redfish/v1/UpdateService/FirmwareInventory/Ventaro_OS_Config_ARM"]})");
    // The insert names a file in the BMC's own store and not the server's address, which is why
    // the server could be stopped before it.
    EXPECT_EQ(posts[2].value("body", ""),
              R"({"Image": "file:///media/vt_arm_os/image/image.iso", "TransferMethod": "Stream"})");
    EXPECT_EQ(posts[3].value("body", ""),
              R"({"Image": "file:///media/vt_arm_os/config/config.iso", "TransferMethod": "Stream"})");
    EXPECT_EQ(body_of(window, kReset), R"({"ResetType": "ArmReset"})");
    EXPECT_EQ(posts[5].value("body", ""), "{}");
    EXPECT_THAT(body_of(window, kSettings),
                HasSubstr(R"("UefiTargetBootSourceOverride": "None", "BootNext": "")"));

    // Both pulls reached our server and filled the BMC's stores; one wait per upload, at 4 s and 3600 s.
    std::vector<std::string> fetched;
    // The journal also holds other kinds of record; only the mock's own downloads matter here.
    for (const auto& record : bmc_->journal())
        if (record.value("kind", "") == "fetch")
            fetched.push_back(record.value("url", "") + " " + record.value("store", ""));
    EXPECT_THAT(fetched,
                ElementsAre("http://" + base + "/os.iso image", "http://" + base + "/cidata.iso config"));
    EXPECT_THAT(waits_, ElementsAre(std::make_pair(3600.0, 4.0), std::make_pair(3600.0, 4.0)));
    // Only the image upload reports progress: its polls end at 100.
    ASSERT_FALSE(percents_.empty());
    EXPECT_EQ(percents_.back(), Json(100));
    const auto slots = bmc_->state().at("slots");
    EXPECT_EQ(slots.at("IMAGE").at("Inserted"), false);
    EXPECT_EQ(slots.at("CONFIG").at("Inserted"), false);
}

TEST_F(IsoAgainstMock, StaleMediaAreEjectedAndRereadBeforeTheFileChecks) {
    leave_inserted("IMAGE");
    leave_inserted("CONFIG");
    auto cfg = local(false);
    RequestWindow window(*bmc_);
    RedfishLogCapture log;
    driver(cfg).preflight();
    // Each occupied slot takes three requests: a read that finds the medium, the eject, and a
    // second read that confirms the slot is empty. One slot is finished before the next is read.
    EXPECT_THAT(window.lines(),
                ElementsAre("GET /redfish/v1/UpdateService", "GET " + kVm + "IMAGE",
                            "POST " + kVm + "IMAGE/Actions/VirtualMedia.EjectMedia", "GET " + kVm + "IMAGE",
                            "GET " + kVm + "CONFIG", "POST " + kVm + "CONFIG/Actions/VirtualMedia.EjectMedia",
                            "GET " + kVm + "CONFIG"));
    EXPECT_THAT(log.lines_of(ISO_ORCHESTRATOR_LOGGER),
                Contains("WARNING kora_installer.utils.redfish.iso_orchestrator: stale media found in "
                         "VirtualMedia/IMAGE \u2014 ejecting"));
    EXPECT_THAT(log.lines_of(ISO_ORCHESTRATOR_LOGGER),
                Contains("INFO kora_installer.utils.redfish.iso_orchestrator: VirtualMedia/CONFIG cleared"));
}

TEST_F(IsoAgainstMock, StaleMediaThatWillNotLeaveStopThePreflight) {
    leave_inserted("IMAGE");
    bmc_->set_knobs(
        json{{"faults", json::array({{{"method", "POST"}, {"path_regex", "EjectMedia"}, {"status", 400}}})}});
    auto cfg = local(false);
    try {
        driver(cfg).preflight();
        FAIL() << "a refused eject passed";
    } catch (const StaleMediaEjectFailed& error) {
        EXPECT_STREQ(error.what(),
                     "VirtualMedia/IMAGE is Inserted but EjectMedia failed (HTTP 400); eject the "
                     "leftover media manually and retry.");
        // The HTTP error must travel along as the nested cause. Without a nested exception
        // rethrow_if_nested does nothing, and this check fails.
        EXPECT_THROW(std::rethrow_if_nested(error), RedfishHTTPError);
    }

    bmc_->reset();
    // The reset returned the mock to its starting state, so the medium has to be put back.
    leave_inserted("IMAGE");
    // Here the eject is accepted but the slot stays occupied, so only the second read can notice
    // it.
    bmc_->set_knobs(json{{"virtual_media", {{"eject_leaves_inserted", {"IMAGE"}}}}});
    RequestWindow window(*bmc_);
    try {
        driver(cfg).preflight();
        FAIL() << "a slot still inserted passed";
    } catch (const StaleMediaEjectFailed& error) {
        EXPECT_STREQ(error.what(),
                     "VirtualMedia/IMAGE is still Inserted after EjectMedia; eject the leftover media "
                     "manually and retry.");
    }
    // One eject and no retry.
    EXPECT_EQ(window.requests("POST").size(), 1u);

    // An unreadable slot counts as empty.
    bmc_->reset();
    bmc_->set_knobs(
        json{{"faults", json::array({{{"method", "GET"}, {"path", kVm + "IMAGE"}, {"status", 404}}})}});
    RedfishLogCapture log;
    // The read fails with 404, yet the preflight goes on and leaves only a log line.
    EXPECT_NO_THROW(driver(cfg).preflight());
    EXPECT_THAT(log.lines_of(ISO_ORCHESTRATOR_LOGGER),
                Contains(HasSubstr("VirtualMedia/IMAGE pre-flight GET failed: GET https://127.0.0.1:")));
}

TEST_F(IsoAgainstMock, NothingIsWrittenBelowTheFirmwareGateOrWithBadInputs) {
    leave_inserted("IMAGE");
    bmc_->set_knobs(json{{"bmc_firmware_version", "VT4-26.04-2"}});
    // Discovered again after the version was lowered, because the fixture's inventory_ was read
    // with the version from before.
    const Inventory old(discover(*client_));
    auto cfg = local(false);
    RequestWindow window(*bmc_);
    EXPECT_THROW(ISOOrchestrator(*client_, old, cfg).preflight(), VersionGateError);
    // The slot still holds a medium, but the gate comes first: nothing beyond this one read is
    // sent, and so no eject.
    EXPECT_THAT(window.lines(), ElementsAre("GET /redfish/v1/UpdateService"));

    // A filled-in inventory from which a case can remove what it needs missing. It has no
    // configuration target, which the last case of the table relies on.
    auto fields = [&] {
        Inventory::Fields f{.bmc_manager_id = "BMC",
                            .system_id = "Card1-SoC",
                            .chassis_id = "Card1",
                            .os_image_target = "Ventaro_OS_Image_ARM",
                            .os_config_target = std::nullopt,
                            .vm_image_slot = "IMAGE",
                            .vm_config_slot = "CONFIG",
                            .multipart_push_uri = "/x",
                            .bmc_firmware_version = "VT4-26.04-3",
                            .device_mode = "DPU",
                            .psid = std::nullopt,
                            .part_number = std::nullopt,
                            .serial_number = std::nullopt,
                            .fw_versions = empty_fw_versions()};
        return f;
    };
    auto no_image_target = fields();
    no_image_target.os_image_target.reset();
    struct Case {
        ISOConfig cfg;
        Inventory::Fields inv;
        std::string text;
    };
    // A second file named os.iso in another directory: a different path but the same served name.
    const std::string other_dir = (dir_.path() / "sub").string();
    std::filesystem::create_directories(other_dir);
    std::ofstream(other_dir + "/os.iso") << "x";
    // Each entry is refused for one reason and must give exactly its text. In order: two sources
    // at once, no source, a local image without a server, no image target, and a configuration
    // image without a target.
    const Case cases[] = {
        {ISOConfig{.image_path = image_, .http_server = "h", .remote_url = "http://r/os.iso"}, fields(),
         "--iso resolved to both a URL and a local path"},
        {ISOConfig{}, fields(), "--iso is required for the ISO install flow"},
        {ISOConfig{.image_path = image_}, fields(),
         "no HTTP server for the local ISO; auto-serve did not start"},
        {ISOConfig{.remote_url = "https://r/os.iso"}, no_image_target,
         "BMC FirmwareInventory has no OS_Image target id \u2014 cannot drive SimpleUpdate"},
        {ISOConfig{.image_path = image_, .config_path = config_, .http_server = "h"}, fields(),
         "BMC FirmwareInventory has no OS_Config target id but --iso-cidata was passed"},
    };
    // Stays open over all the cases below. Its empty list at the end shows that the settings are
    // checked before the first request to the BMC.
    RequestWindow quiet(*bmc_);
    for (const auto& c : cases) {
        const Inventory inv(c.inv);
        try {
            ISOOrchestrator(*client_, inv, c.cfg).preflight();
            FAIL() << c.text;
        } catch (const std::exception& error) {
            EXPECT_EQ(error.what(), c.text);
        }
    }
    // An image and a configuration image of one file name would be served as one.
    auto both = fields();
    // With the target set, the configuration image passes the check that refused it above, so the
    // clash of names is what remains to be refused.
    both.os_config_target = "Ventaro_OS_Config_ARM";
    const Inventory inv(both);
    EXPECT_THROW(
        ISOOrchestrator(
            *client_, inv,
            ISOConfig{.image_path = image_, .config_path = other_dir + "/os.iso", .http_server = "h"})
            .preflight(),
        std::invalid_argument);
    EXPECT_THAT(quiet.lines(), IsEmpty());
}

TEST_F(IsoAgainstMock, LocalFileChecksFollowTheStaleEject) {
    auto cfg = local();
    // The label differs from the accepted one only in case, so the comparison is case-sensitive.
    cfg.config_path = iso_with_label(dir_.path() / "nolabel.iso", "cidata");
    EXPECT_THROW(driver(cfg).preflight(), CIDATALabelMissingError);
    // A missing configuration image raises the same error type as a missing system image would
    // suggest: the check covers both local files.
    cfg.config_path = (dir_.path() / "missing.iso").string();
    EXPECT_THROW(driver(cfg).preflight(), LocalIsoMissingError);
}

TEST_F(IsoAgainstMock, RemoteImageIsCheckedWithoutCredentialsAndInsertedAsGiven) {
    // The operator's image server: a plain HTTP server of our own on loopback.
    EphemeralISOServer remote(core::OrderedMap<std::string, std::string>{{"os.iso", image_}}, "127.0.0.1");
    remote.start();
    // Carries a user name and password, which the BMC must receive but the logs must not show.
    const std::string url = "http://ops:s3cret@" + remote.base() + "/os.iso";
    const auto trace = dir_.path() / "trace.jsonl";
    // Writes a trace of the client's traffic to a file that is searched below. The empty sleep
    // function keeps any waiting in the client from costing time.
    ClientOptions options{.port = bmc_->port(),
                          .verify = bmc_->ca_bundle().string(),
                          .timeout = {10, 10},
                          .log_json_path = trace.string(),
                          .sleep = [](double) {}};
    // A client of its own, because the trace path is given at construction and the fixture's
    // client was built without one.
    RedfishClient traced("127.0.0.1", bmc_->user(), bmc_->password(), options);

    RequestWindow window(*bmc_);
    RedfishLogCapture log;
    {
        // A configuration path plays no part on the remote path.
        auto orch = driver(ISOConfig{.config_path = "/nonexistent/cidata.iso", .remote_url = url}, &traced);
        orch.preflight();
        orch.upload_and_insert();
        orch.boot_and_reset();
    }
    // Closed before the trace file is read.
    traced.close();
    // The BMC loads the image straight from the given address, so there is no SimpleUpdate and no
    // task. The preflight still reads both slots, but only IMAGE is inserted and read back.
    EXPECT_THAT(window.lines(),
                ElementsAre("GET /redfish/v1/UpdateService", "GET " + kVm + "IMAGE", "GET " + kVm + "CONFIG",
                            "POST " + kVm + "IMAGE/Actions/VirtualMedia.InsertMedia", "GET " + kVm + "IMAGE",
                            "PATCH " + kSettings, "POST " + kReset));
    // The insert carries the address unchanged, credentials included, since the BMC does the
    // fetching.
    EXPECT_EQ(window.requests("POST").front().value("body", ""),
              R"({"Image": ")" + url + R"(", "TransferMethod": "Stream"})");
    EXPECT_THAT(waits_, IsEmpty());

    std::stringstream written;
    written << std::ifstream(trace).rdbuf();
    // Puts the trace and the log lines into one text, so the two checks below cover both.
    for (const auto& line : log.lines()) written << line << "\n";
    // Shows that the address was written in masked form. Without this, the check for the missing
    // password would also pass if nothing had been logged.
    EXPECT_THAT(written.str(), HasSubstr("http://***@" + remote.base() + "/os.iso"));
    EXPECT_THAT(written.str(), Not(HasSubstr("s3cret")));

    // A refusal that echoes the address does not carry the credentials into the error's text; its body is
    // kept as the BMC sent it, for the reading of its messages.
    for (const auto& [status, code] :
         {std::pair{400, "Base.1.18.1.InternalError"}, std::pair{500, "Base.1.0.GeneralError"}}) {
        // The mock's answer repeats the full address, so the password comes back through the BMC's
        // own message.
        bmc_->set_knobs(json{
            {"faults",
             json::array({{{"path_regex", "InsertMedia"},
                           {"status", status},
                           {"json", {{"error", {{"code", code}, {"message", "cannot mount " + url}}}}}}})}});
        try {
            driver(ISOConfig{.remote_url = url}).insert_media();
            FAIL() << "a refused insert passed";
        } catch (const RedfishHTTPError& error) {
            // Ties the error type to the answer: status 500 with the general code stays an HTTP
            // error, while 400 with InternalError becomes an InsertMediaError.
            EXPECT_EQ(status, 500);
            EXPECT_THAT(error.what(), HasSubstr("cannot mount http://***@"));
            EXPECT_THAT(error.body(), HasSubstr("cannot mount " + url));
        } catch (const InsertMediaError& error) {
            EXPECT_EQ(status, 400);
            EXPECT_THAT(error.what(), HasSubstr("cannot mount http://***@"));
            EXPECT_THAT(error.what(), Not(HasSubstr("s3cret")));
        }
    }
}

TEST_F(IsoAgainstMock, RefusedInsertsAreClassifiedByTheirBody) {
    // No store was ever filled: the BMC refuses the file:// source with Base.1.18.1.InternalError.
    auto cfg = local(false);
    try {
        // Called without an upload before it, which is what leaves the store empty.
        driver(cfg).insert_media();
        FAIL() << "an insert of an empty store passed";
    } catch (const InsertMediaError& error) {
        EXPECT_EQ(error.message_id(), "Base.1.18.1.InternalError");
        // The message names the slot and then quotes the BMC's answer.
        EXPECT_THAT(error.message(), ::testing::StartsWith("InsertMedia IMAGE: {\"error\": {"));
        // The original HTTP error stays reachable as the nested cause.
        EXPECT_THROW(std::rethrow_if_nested(error), RedfishHTTPError);
    }
    // A store above the BMC's limit.
    bmc_->set_knobs(json{{"stores", {{"image", 100}}}, {"virtual_media", {{"max_size", 10}}}});
    try {
        driver(cfg).insert_media();
        FAIL() << "an oversized store passed";
    } catch (const InsertMediaError& error) {
        EXPECT_EQ(error.message_id(), "ResourceEvent.1.0.ResourceErrorsDetected");
    }
    // Any other refusal is the HTTP error itself.
    bmc_->set_knobs(
        json{{"faults", json::array({{{"path_regex", "InsertMedia"},
                                      {"status", 500},
                                      {"json", {{"error", {{"code", "Base.1.0.GeneralError"}}}}}}})}});
    // The inner handler turns a classified error into a test failure, while a RedfishHTTPError
    // passes through it to the outer check.
    EXPECT_THROW(
        try { driver(cfg).insert_media(); } catch (const InsertMediaError&) { FAIL() << "classified"; },
        RedfishHTTPError);
}

TEST_F(IsoAgainstMock, AnInsertThatDoesNotShowThroughUriIsNotConfirmed) {
    // Filled stores let both inserts succeed without an upload, so the connection type is the only
    // thing wrong.
    bmc_->set_knobs(json{{"stores", {{"image", 100}, {"config", 100}}},
                         {"virtual_media", {{"connected_via", "Applet"}}}});
    auto cfg = local();
    RequestWindow window(*bmc_);
    try {
        driver(cfg).insert_media();
        FAIL() << "an Applet connection passed";
    } catch (const InsertMediaNotConfirmed& error) {
        EXPECT_STREQ(error.what(),
                     "VirtualMedia/IMAGE: Inserted=True ConnectedVia='Applet' (expected True / 'URI')");
    }
    // Both inserts come before the first confirmation, which is read once.
    EXPECT_EQ(window.requests("POST").size(), 2u);
    // The first slot already fails its confirmation, so CONFIG is not read at all.
    EXPECT_EQ(window.requests("GET").size(), 1u);
}

TEST_F(IsoAgainstMock, AFailedBootOverrideSendsNoReset) {
    bmc_->set_knobs(json{
        {"faults", json::array({{{"method", "PATCH"}, {"path_regex", "/Settings$"}, {"status", 400}}})}});
    RequestWindow window(*bmc_);
    auto cfg = local(false);
    EXPECT_THROW(driver(cfg).boot_and_reset(), RedfishHTTPError);
    // The refused PATCH is the only request: the error leaves boot_and_reset() before the reset is
    // posted.
    EXPECT_THAT(window.lines(), ElementsAre("PATCH " + kSettings));

    // The two switches are independent.
    RequestWindow switched(*bmc_);
    // The driver takes its settings by value, so a change here reaches only the drivers built
    // after it.
    cfg.no_boot_override = true;
    driver(cfg).boot_and_reset();
    cfg.no_reset = true;
    auto none = driver(cfg);
    none.boot_and_reset();
    EXPECT_FALSE(none.posts_reset());
    // The settings hold no configuration image, so this sends nothing.
    none.eject_config();
    // One line for both drivers: the first skips the override and posts the reset, the second
    // skips both.
    EXPECT_THAT(switched.lines(), ElementsAre("POST " + kReset));
}

TEST_F(IsoAgainstMock, AFailedImageUploadSendsNoConfigUpload) {
    // The BMC accepts the request and the task then fails, so the error comes out of the wait and
    // not out of the POST.
    bmc_->set_knobs(json{{"simple_update", {{"fail", true}}}});
    auto cfg = local();
    RequestWindow window(*bmc_);
    try {
        driver(cfg).upload_and_insert();
        FAIL() << "a failed pull passed";
    } catch (const TaskFailed& failure) {
        EXPECT_EQ(failure.message_id(), "Update.1.0.TransferFailed");
    }
    // Only the image upload was posted; neither the configuration upload nor an insert followed.
    EXPECT_EQ(window.requests("POST").size(), 1u);

    // An accepted SimpleUpdate without a task handle.
    bmc_->set_knobs(json{{"simple_update", {{"handle", "none"}}}});
    try {
        driver(cfg).upload_images();
        FAIL() << "no handle passed";
    } catch (const RedfishHTTPError& error) {
        EXPECT_STREQ(error.what(),
                     "POST UpdateService.SimpleUpdate -> HTTP 202: no Location header or @odata.id in "
                     "response body");
    }
}

TEST_F(IsoAgainstMock, AnUnreadableUploadedVersionIsOnlyLogged) {
    // Fails only the read of the version after the upload; the pull and the insert work as usual.
    bmc_->set_knobs(json{
        {"faults", json::array({{{"method", "GET"},
                                 {"path", "/redfish/v1/UpdateService/FirmwareInventory/Ventaro_OS_Image_ARM"},
                                 {"status", 404}}})}});
    auto cfg = local(false);
    RedfishLogCapture log;
    auto orch = driver(cfg);
    // Must not throw, since the version is only information for the log.
    orch.upload_and_insert();
    EXPECT_THAT(log.lines_of(ISO_ORCHESTRATOR_LOGGER),
                Contains(HasSubstr("uploaded-image-version GET failed: GET https://127.0.0.1:")));
    // The confirmation comes after the failed read, which shows that the install went on.
    EXPECT_THAT(log.lines_of(ISO_ORCHESTRATOR_LOGGER),
                Contains(HasSubstr("VirtualMedia/IMAGE confirmed Inserted via URI")));
}

}  // namespace
}  // namespace kora_installer::utils::redfish
