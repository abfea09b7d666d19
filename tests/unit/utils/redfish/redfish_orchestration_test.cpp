/*
 * Checks the steps around a BMC run without a BMC: targets are read from a package, compared with
 * the running firmware, and the outcome is written to YAML and log files. It also covers the
 * parallel runner and the progress output. Inventories and packages are built by small helpers
 * from literal values. Tests that write files set up a RunLogDir first and read the result back
 * through only_yaml, which expects exactly one file for a prefix. The runner test uses the
 * captured stdout both as its evidence and as the signal that orders its workers.
 */
#include "kora_installer/utils/redfish/redfish_orchestration.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "kora_installer/utils/core/interrupt.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/output/yaml_writer.hpp"
#include "kora_installer/utils/redfish/exceptions.hpp"
#include "kora_installer/utils/redfish/task_progress.hpp"
#include "support/captured_fds.hpp"
#include "support/captured_stdout.hpp"
#include "support/eventually.hpp"
#include "support/pldm_package_builder.hpp"
#include "support/redfish_test_support.hpp"
#include "support/run_log_dir.hpp"
#include "support/temp_dir.hpp"

namespace kora_installer::utils::redfish {
namespace {

using testing::RedfishLogCapture;

// Only the fields set here have values; the rest keep their defaults, which is why the discovery
// report below shows N/A for the PSID. The serial number, when given, becomes the device name in
// the result files.
Inventory make_inventory(FwVersions versions, std::optional<std::string> serial = std::nullopt) {
    Inventory::Fields f;
    f.bmc_manager_id = "BMC";
    f.system_id = "Card1-SoC";
    f.chassis_id = "Card1";
    f.multipart_push_uri = "/redfish/v1/UpdateService/update-multipart";
    f.bmc_firmware_version = "VT4-26.04-3";
    f.serial_number = std::move(serial);
    f.fw_versions = std::move(versions);
    return Inventory(std::move(f));
}

// Writes a package with one component for each pair of identifier and version, and returns its
// path. An existing file is overwritten, so a test can use the same name for case after case.
std::string write_package(const std::filesystem::path& path,
                          const std::vector<std::pair<std::uint16_t, std::string>>& parts) {
    testing::PldmPackageBuilder builder;
    for (const auto& [id, version] : parts) {
        testing::TestComponent component;
        component.identifier = id;
        component.version = version;
        // The image content is the same for every component, as only identifiers and versions
        // matter to these tests.
        component.image = "img";
        builder.components.push_back(component);
    }
    // Binary mode keeps the package bytes unchanged, and the temporary stream is closed at the end
    // of the statement, before the path is handed out.
    std::ofstream(path, std::ios::binary) << builder.build();
    return path.string();
}

// Targets count as complete only if each component image in the package yields a target and
// repeated keys agree. Anything left out, such as an unknown identifier or an empty version, makes
// them incomplete while the known ones are still returned.
TEST(PldmTargets, CompletenessFollowsEveryComponentImage) {
    testing::TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint16_t, std::string>> parts;
        std::vector<std::pair<std::string, std::string>> targets;
        bool complete;
    };
    // For a repeated key the later version is kept as written: 1.0 followed by the same with
    // spaces gives the spaced text and stays complete, since both are equal after trimming. With
    // 1.0 and 2.0 the result is 2.0 but incomplete. A package without components is incomplete
    // too.
    const std::vector<Case> cases = {
        {"four known",
         {{28, "B"}, {48, "S"}, {1, "N"}, {65280, "C"}},
         {{"bmc", "B"}, {"soc", "S"}, {"nic", "N"}, {"cec", "C"}},
         true},
        {"unknown id", {{28, "B"}, {13, "X"}}, {{"bmc", "B"}}, false},
        {"empty version", {{28, ""}, {1, "N"}}, {{"nic", "N"}}, false},
        {"same key, spaces only", {{28, "1.0"}, {28, " 1.0 "}}, {{"bmc", " 1.0 "}}, true},
        {"same key, other version", {{28, "1.0"}, {28, "2.0"}}, {{"bmc", "2.0"}}, false},
        {"no components", {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [targets, complete] = _read_pldm_targets(write_package(dir.path() / "p.fwpkg", c.parts));
        // Copied into a vector so that the order is compared as well: the targets follow the
        // package (bmc, soc, nic, cec), not the alphabet.
        std::vector<std::pair<std::string, std::string>> got(targets.begin(), targets.end());
        EXPECT_EQ(got, c.targets);
        EXPECT_EQ(complete, c.complete);
    }
    RedfishLogCapture log;
    // A package that cannot be read does not throw. It gives no targets, is not complete and
    // leaves one log line with the path.
    const auto missing = _read_pldm_targets((dir.path() / "absent.fwpkg").string());
    EXPECT_TRUE(missing.first.empty());
    EXPECT_FALSE(missing.second);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(
        log.lines()[0].find("could not parse PLDM targets from " + (dir.path() / "absent.fwpkg").string()),
        std::string::npos);
}

// Being current is a reason to leave out the update, so it takes complete targets, at least one of
// them, and a running version that matches each.
TEST(PldmTargets, AlreadyCurrentOnlyWhenEveryTargetRuns) {
    FwVersions fw = empty_fw_versions();
    // The running version matches 1.0 after trimming, and the pending 9.9 must not influence the
    // answer.
    fw["bmc"] = FwSlots{" 1.0\n", "9.9"};
    fw["nic"] = FwSlots{"2.0", std::nullopt};
    const PldmTargets both{{"bmc", "1.0"}, {"nic", "2.0"}};
    EXPECT_TRUE(_pldm_already_current(both, fw, true));
    EXPECT_FALSE(_pldm_already_current(both, fw, false));
    EXPECT_FALSE(_pldm_already_current({}, fw, true));
    EXPECT_FALSE(_pldm_already_current({{"soc", "1.0"}}, fw, true));  // running version absent
    EXPECT_FALSE(_pldm_already_current({{"bmc", "1.0"}, {"nic", "2.1"}}, fw, true));
    FwVersions pending_only = empty_fw_versions();
    // The wanted version is only pending here while 0.9 still runs, so the component is not
    // current.
    pending_only["bmc"] = FwSlots{"0.9", "1.0"};
    EXPECT_FALSE(_pldm_already_current({{"bmc", "1.0"}}, pending_only, true));
}

// Gives all four components the same pair of versions, so that one block can stand for the others
// in the checks.
Json display(const std::string& running, const std::string& pending) {
    Json out = Json::object();
    for (const char* key : {"SoC_FW", "NIC_FW", "BMC", "CEC"})
        out[key] = {{"Running", running}, {"Pending", pending}};
    return out;
}

// A post-upgrade version is shown as one line when running and pending agree or nothing is
// pending, and as two lines when they differ.
TEST(ResultDocuments, ComponentBlocksShowOneFormOfThePostVersions) {
    const Inventory inv = make_inventory(empty_fw_versions());
    struct Case {
        Json post;
        Json block;
    };
    // The pre-upgrade versions are 1 and 2 throughout. Post versions 3 and 3, or 3 and N/A, give
    // the single line; 3 and 4 give both. Without a running version the pending 4 is dropped, and
    // the block looks as if there were no post versions at all.
    const std::vector<Case> cases = {
        {Json::object(), {{"Pre Upgrade", "1"}, {"Pre Upgrade (Pending)", "2"}}},
        {display("3", "3"), {{"Pre Upgrade", "1"}, {"Pre Upgrade (Pending)", "2"}, {"Post Upgrade", "3"}}},
        {display("3", "N/A"), {{"Pre Upgrade", "1"}, {"Pre Upgrade (Pending)", "2"}, {"Post Upgrade", "3"}}},
        {display("3", "4"),
         {{"Pre Upgrade", "1"},
          {"Pre Upgrade (Pending)", "2"},
          {"Post Upgrade (Running)", "3"},
          {"Post Upgrade (Pending)", "4"}}},
        {display("N/A", "4"), {{"Pre Upgrade", "1"}, {"Pre Upgrade (Pending)", "2"}}},
    };
    for (const auto& c : cases) {
        const auto [key, entry] =
            _build_redfish_device_entry("10.0.0.5", inv, display("1", "2"), c.post, "failed", "");
        EXPECT_EQ(key, "10.0.0.5");
        // An empty error text leaves the key out, even though the status is failed.
        EXPECT_FALSE(entry.contains("Error"));
        EXPECT_EQ(entry["CEC"], c.block) << entry.dump();
    }
}

// Returns the content of the one file directly in the directory whose name starts with the prefix.
// None or several is recorded as a failure without ending the test; the result is then empty or
// the content of the last file visited.
std::string only_yaml(const std::filesystem::path& dir, const std::string& prefix) {
    std::string found;
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().starts_with(prefix)) {
            std::ifstream in(entry.path());
            found.assign(std::istreambuf_iterator<char>(in), {});
            ++count;
        }
    EXPECT_EQ(count, 1) << prefix;
    return found;
}

// A skipped device counts in the total but neither as staged nor as failed, and it is listed by
// its serial number. The serial is quoted in the YAML, which keeps it a text for readers that
// would take bare digits as a number.
TEST(ResultDocuments, SummaryCountsByStatusAndCopiesOnlyIntoADirectory) {
    testing::RunLogDir run;
    testing::TempDir exports;
    const Inventory inv = make_inventory(empty_fw_versions(), "123456");
    export_redfish_pldm_results_to_yaml("fe80::1", inv, display("1", "N/A"), Json::object(), "skipped",
                                        std::nullopt, exports.path().string());
    // The colons of the host become underscores in the file name.
    const std::string skipped = only_yaml(run.path(), "pldm_upgrade_results_fe80__1_");
    EXPECT_NE(
        skipped.find(
            "Summary:\n  Statistics:\n    total: 1\n    staged: 0\n    failed: 0\n  Staged_Devices: null\n"
            "  Failed_Devices: null\nDevice:\n- '123456'\n"),
        std::string::npos)
        << skipped;
    // The exported copy must be identical to the file in the run directory.
    EXPECT_EQ(only_yaml(exports.path(), "pldm_upgrade_results_"), skipped);

    // Any doubt counts as failure here: the status unknown is put under the devices that do not
    // match, and as no error text is passed, the status itself is shown as the error.
    export_redfish_iso_results_to_yaml("h", inv, display("1", "N/A"), Json::object(), "unknown");
    const std::string failed = only_yaml(run.path(), "iso_upgrade_results_h_");
    EXPECT_NE(
        failed.find("    matching: 0\n    failed: 1\n  Matching_Devices: null\n  Not_Matching_Devices:\n"
                    "    '123456':\n      BMC_Host: h\n      Type: VT4\n      Error: unknown\n"),
        std::string::npos)
        << failed;

    // A file where the export directory should be is left alone.
    const auto file = exports.path() / "not_a_dir";
    std::ofstream(file) << "keep";
    RedfishLogCapture log;
    // The export target is a plain file, so no copy can be made, but the report must still appear
    // in the run directory.
    export_redfish_running_fw_to_yaml("h2", inv, file.string());
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
    EXPECT_FALSE(only_yaml(run.path(), "running_firmware_h2_").empty());
}

// Host names keep their brackets while colons are replaced, in the directory name as in the file
// names. Inside the files the host is written unchanged.
TEST(BmcFiles, EventLogSnapshotsAndDiscoveryReport) {
    testing::RunLogDir run;
    FwVersions fw = empty_fw_versions();
    fw["bmc"] = FwSlots{"VT4-26.04-3", std::nullopt};
    const Inventory inv = make_inventory(fw);
    // Without any events a file with only the header is still written, so the operation leaves a
    // trace.
    _write_bmc_event_log("[fe80::1]", "pldm_staging", {});
    // One file is written for each component and kind, so the prefixes below must name both to
    // match a single file. A component without a version gets a file that says N/A.
    _write_fw_snapshot("[fe80::1]", inv, "pre_install");
    _write_discovery_log("[fe80::1]", inv);
    const auto dir = run.path() / "BMC_[fe80__1]_logs";
    EXPECT_EQ(only_yaml(dir, "BMC_[fe80__1]_pldm_staging_"),
              "BMC host: [fe80::1]\nOperation: pldm_staging\n\n\n");
    EXPECT_EQ(
        only_yaml(dir, "BMC_[fe80__1]_bmc_pre_install_running_"),
        "BMC host: [fe80::1]\nComponent: bmc\nPhase: pre_install\nKind: running\nVersion: VT4-26.04-3\n");
    EXPECT_NE(only_yaml(dir, "BMC_[fe80__1]_soc_pre_install_pending_").find("Version: N/A\n"),
              std::string::npos);
    const std::string report = only_yaml(dir, "BMC_[fe80__1]_redfish_discovery_");
    // The number of lines is fixed, so adding or removing a line in the report means changing this
    // count.
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 27);
    EXPECT_NE(report.find("\n  bmc    running=VT4-26.04-3  pending=N/A\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\nPSID          : N/A\n"), std::string::npos);
}

// Results come back in the order of completion, not of the connections: a, b, c go in and b, c, a
// come out. An exception becomes a failed result for its own host and does not stop the others.
TEST(Runner, CompletionOrderMarkersAndEscapedErrors) {
    std::vector<BMCConnectionConfig> connections(3);
    connections[0].host = "a";
    connections[1].host = "b";
    connections[2].host = "c";
    // Each finishes once the runner has taken the one before it: b, then c, then a.
    const std::map<std::string, std::string> after{{"c", "1/3 done: b"}, {"a", "2/3 done: c"}};
    testing::CapturedStdout out;
    RedfishLogCapture log;
    const auto results = _run_parallel(
        [&](const BMCConnectionConfig& conn) -> BmcRunResult {
            // b has no entry and finishes at once. c waits for the marker of b, and a for that of
            // c, so all three have to be running at the same time. The outcome of the wait is not
            // checked here; a wrong order shows up in the results below.
            if (const auto previous = after.find(conn.host); previous != after.end())
                testing::eventually([&] { return core::contains(out.text(), previous->second); });
            if (conn.host == "c") throw std::runtime_error("boom");
            // A result without a status is passed on unchanged and gets no default added.
            if (conn.host == "a") return Json{{"dpu_bmc", "a"}};
            return Json{{"dpu_bmc", conn.host}, {"status", "skipped"}};
        },
        connections);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0]["dpu_bmc"], "b");
    EXPECT_EQ(results[1], (Json{{"dpu_bmc", "c"}, {"status", "failed"}, {"error", "boom"}}));
    EXPECT_EQ(results[2], (Json{{"dpu_bmc", "a"}}));
    EXPECT_NE(log.lines()[0].find("[c] unexpected error: boom"), std::string::npos);

    // A single connection handles an exception in the same way, here one of another type.
    const auto one = _run_parallel(
        [](const BMCConnectionConfig&) -> BmcRunResult { throw std::logic_error("x"); }, {connections[0]});
    EXPECT_EQ(one[0], (Json{{"dpu_bmc", "a"}, {"status", "failed"}, {"error", "x"}}));
    // An interrupt is the exception to this rule: it must leave the runner instead of being
    // reported as a failed host, or the run could not be stopped.
    EXPECT_THROW(_run_parallel([](const BMCConnectionConfig&) -> BmcRunResult { throw core::Interrupted{}; },
                               connections),
                 core::Interrupted);
}

// With false as the second argument progress goes to the log as lines. A line is due for a new
// percentage, or as a heartbeat when nothing was logged for a while: 30 s for the upload, 60 s for
// staging.
TEST(TaskProgress, LinesAnnounceNewPercentsAndHeartbeats) {
    RedfishLogCapture log;
    _UploadProgress upload("h", false);
    // 29.9 s is too early and 30.5 s gives the first heartbeat. 40 percent at 31 s is new and
    // logged; the same value at 60 s is silent. At 61.2 s a heartbeat is due and shows the last
    // known 40, although this poll brought no percentage.
    upload.on_task_progress(std::nullopt, std::nullopt, 29.9);
    upload.on_task_progress(std::nullopt, std::nullopt, 30.5);
    upload.on_task_progress(Json(40), std::nullopt, 31);
    upload.on_task_progress(Json(40), std::nullopt, 60);
    upload.on_task_progress(std::nullopt, std::nullopt, 61.2);
    // 40.0 equals 40, so it is not a new value. The 250 after it is new and logged as received,
    // without a limit.
    upload.on_task_progress(Json(40.0), std::nullopt, 61.5);
    upload.on_task_progress(Json(250), std::nullopt, 62);
    _PldmTaskProgress staging("h", false);
    staging.on_task_progress(std::nullopt, std::nullopt, 59.9);
    staging.on_task_progress(std::nullopt, std::nullopt, 60);
    const std::vector<std::string> expected = {
        "INFO kora_installer.utils.redfish.redfish_orchestration: [h] still uploading ISO\u2026 (30s, BMC % "
        "n/a)",
        "INFO kora_installer.utils.redfish.redfish_orchestration: [h] ISO upload 40%",
        "INFO kora_installer.utils.redfish.redfish_orchestration: [h] still uploading ISO\u2026 (61s, 40%)",
        "INFO kora_installer.utils.redfish.redfish_orchestration: [h] ISO upload 250%",
        "INFO kora_installer.utils.redfish.redfish_orchestration: [h] still staging\u2026 (60s, BMC % n/a)",
    };
    EXPECT_EQ(log.lines(), expected);
}

// With one target the progress is a bar on the terminal only: the run log gets none of it.
TEST(TaskProgress, OneTargetDrawsAClampedBarThatStagingFinishesAtAHundred) {
    RedfishLogCapture log;
    std::string drawn;
    {
        // The capture ends with this block, so the checks below print their failure messages to
        // the real output.
        const testing::CapturedFds terminal;
        _PldmTaskProgress staging("h", true);
        // Without a percentage the bar stands at zero and the elapsed time is shown as whole
        // seconds, 12 for 12.4.
        staging.on_task_progress(std::nullopt, std::nullopt, 12.4);
        // 250 is limited to 100, and reaching 100 finishes the bar with a done mark and a line
        // break.
        staging.on_task_progress(Json(250), std::nullopt, 13);
        staging.on_task_progress(Json(50), std::nullopt, 14);  // after the finish nothing more is drawn
        // Must be taken inside the block, while the capture still exists.
        drawn = terminal.out();
    }
    EXPECT_TRUE(log.lines().empty());
    EXPECT_NE(drawn.find("h staging:   0%|"), std::string::npos) << drawn;
    EXPECT_NE(drawn.find(" 0/100% [12s, BMC % n/a]"), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("h staging: 100%|"), std::string::npos) << drawn;
    EXPECT_NE(drawn.find(" 100/100% [done]\n"), std::string::npos) << drawn;
    EXPECT_EQ(drawn.find("250"), std::string::npos) << drawn;
    EXPECT_EQ(drawn.find(" 50/100%"), std::string::npos) << drawn;
}

}  // namespace
}  // namespace kora_installer::utils::redfish
