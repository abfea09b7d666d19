/*
 * Checks how report data becomes YAML text and how that text is stored. The conversion tests work
 * on values alone. The SaveYamlToFiles tests write into a fresh run directory and an export
 * directory below one temporary directory, and show that the two copies are independent: if one
 * fails, an error line is printed and the other is still written. Logging is process-wide, so the
 * fixture sets it up before each test and resets its sink and base directory afterwards.
 */
#include "kora_installer/utils/output/export.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "kora_installer/utils/core/regex.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/infrastructure/logging_utils.hpp"
#include "support/captured_stdout.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace kora_installer::utils::output {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

TEST(ConvertToYaml, FullPciAddressesAreWrittenBareWhereverTheyStand) {
    // ordered_json keeps insertion order, so the expected text follows the order of the
    // assignments below.
    ordered_json document;
    document["PCI_Address"] = "0000:03:00.0";
    document["Hex"] = "0000:af:00.0";
    document["Devices"] = {"0000:03:00.0", "0000:63:00.0"};
    // A nested pair in braces becomes an object, whereas the flat list of two strings above
    // becomes an array.
    document["0000:04:00.1"] = {{"TBUS", "tbus0"}};
    // Not full addresses: quoted as any other number-like text.
    document["Two_Digit_Function"] = "0000:03:00.10";
    document["Short_Domain"] = "000:03:00.0";
    // Texts that only contain an address keep their own quoting.
    document["Quoted"] = "'0000:03:00.0'";
    document["Sentence"] = "moved to '0000:03:00.0' today";
    // The line break forces a quoted scalar: inner quotes are doubled, and the break is written as
    // an empty line because YAML folds a single break into a space.
    document["Lines"] = "was '0000:03:00.0'\nnow 0000:04:00.0";
    EXPECT_EQ(_convert_to_yaml(document),
              "PCI_Address: 0000:03:00.0\n"
              "Hex: 0000:af:00.0\n"
              "Devices:\n"
              "- 0000:03:00.0\n"
              "- 0000:63:00.0\n"
              "0000:04:00.1:\n"
              "  TBUS: tbus0\n"
              "Two_Digit_Function: '0000:03:00.10'\n"
              "Short_Domain: '000:03:00.0'\n"
              "Quoted: '''0000:03:00.0'''\n"
              "Sentence: moved to '0000:03:00.0' today\n"
              "Lines: 'was ''0000:03:00.0''\n"
              "\n"
              "  now 0000:04:00.0'\n");
}

TEST(BuildDeviceMetadata, SixKeysWithAbsentValuesAsNotAvailable) {
    device::VTDevice bare("0000:03:00.0", "vt4");
    EXPECT_EQ(_convert_to_yaml(_build_device_metadata(bare)),
              "PSID: N/A\nPart_Number: N/A\nPCI_Address: 0000:03:00.0\nTBUS: N/A\nMode: N/A\n"
              "Zero_Trust: DISABLED\n");

    device::VTDevice full("0000:af:00.0", "vt3");
    full.set_psid("VT_0000000042");
    full.set_part_number("900-9D3B6-00CV-AA0");
    full.set_tbus_device("tbus1");
    full.set_mode("DPU");
    // Zero_Trust is the inverse of the privileged state: only DISABLED turns it on, and an unset
    // state leaves it DISABLED, just like ENABLED does.
    const struct {
        std::optional<std::string> privileged;
        const char* zero_trust;
    } cases[] = {{"DISABLED", "ENABLED"}, {"ENABLED", "DISABLED"}, {std::nullopt, "DISABLED"}};
    for (const auto& c : cases) {
        full.set_nic_fw_privileged_state(c.privileged);
        // ordered_json compares objects member by member in order, so this checks the key order
        // too.
        EXPECT_EQ(_build_device_metadata(full), ordered_json({{"PSID", "VT_0000000042"},
                                                              {"Part_Number", "900-9D3B6-00CV-AA0"},
                                                              {"PCI_Address", "0000:af:00.0"},
                                                              {"TBUS", "tbus1"},
                                                              {"Mode", "DPU"},
                                                              {"Zero_Trust", c.zero_trust}}));
    }
}

TEST(ConvertToYaml, AnEmptyDocumentIsAnEmptyMapping) {
    // object() is needed because a default-constructed json value is null, not an empty mapping.
    EXPECT_EQ(_convert_to_yaml(ordered_json::object()), "{}\n");
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // directory_iterator gives no particular order, and the tests index into this list.
    std::sort(names.begin(), names.end());
    return names;
}

using testing::read_file;

// Accepts the prefix followed by an underscore, eight digits, an underscore, six digits and
// ".yaml", with nothing before or after. starts_with has to come first, because substr throws when
// the prefix is longer than the name.
bool is_document_name(const std::string& name, const std::string& prefix) {
    static const core::Regex stamp("_[0-9]{8}_[0-9]{6}\\.yaml");
    return name.starts_with(prefix) && stamp.fullmatch(name.substr(prefix.size())).has_value();
}

class SaveYamlToFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // The base directory has to be set before setup_logging so that the run directory lies
        // inside the temporary one, and get_log_dir is asked only after that. If the assertion
        // fails, the test body does not run.
        infrastructure::set_base_log_dir_for_tests((dir_.path() / "logs").string());
        ASSERT_TRUE(infrastructure::setup_logging("VT_Upgrade.log"));
        infrastructure::install_stdout_sink(&output_);
        run_dir_ = infrastructure::get_log_dir();
        export_dir_ = dir_.path() / "export";
        fs::create_directory(export_dir_);
    }
    void TearDown() override {
        // The logger holds a pointer to output_, so it is detached before that member is
        // destroyed.
        infrastructure::install_stdout_sink(nullptr);
        infrastructure::set_base_log_dir_for_tests(std::string(infrastructure::BASE_LOG_DIR));
    }

    // The non-ASCII letter shows that the bytes are written unchanged.
    const std::string content_ = "PCI_Address: 0000:03:00.0\nOwner: Jürgen\n";
    testing::TempDir dir_;
    testing::CapturedStdout output_;
    fs::path run_dir_;
    fs::path export_dir_;
};

TEST_F(SaveYamlToFiles, BothCopiesAreWholeAndIdentical) {
    _save_yaml_to_files(content_, "running_firmware", export_dir_.string());
    const auto logged = names_in(run_dir_);
    // Exactly one entry also means that no temporary or partial file is left beside the document.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(is_document_name(logged[0], "running_firmware")) << logged[0];
    // Equal names mean that both copies use the same time stamp.
    EXPECT_EQ(names_in(export_dir_), logged);
    EXPECT_EQ(read_file(run_dir_ / logged[0]), content_);
    EXPECT_EQ(read_file(export_dir_ / logged[0]), content_);
    EXPECT_EQ(output_.text(), "");
}

TEST_F(SaveYamlToFiles, NoOrEmptyExportDirectoryWritesTheLogCopyOnly) {
    _save_yaml_to_files(content_, "target_firmware");
    _save_yaml_to_files(content_, "kora_information", "");
    const auto logged = names_in(run_dir_);
    ASSERT_EQ(logged.size(), 2u);
    // The names are sorted, so kora_information comes first although it was written second.
    EXPECT_TRUE(is_document_name(logged[0], "kora_information")) << logged[0];
    EXPECT_TRUE(is_document_name(logged[1], "target_firmware")) << logged[1];
    EXPECT_TRUE(names_in(export_dir_).empty());
    EXPECT_EQ(output_.text(), "");
}

TEST_F(SaveYamlToFiles, AMissingExportDirectoryIsReportedAfterTheLogCopy) {
    const fs::path missing = dir_.path() / "missing";
    _save_yaml_to_files(content_, "firmware_comparison", missing.string());
    const auto logged = names_in(run_dir_);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(read_file(run_dir_ / logged[0]), content_);
    // The path in the message ends in the log copy's file name, so the failed export was tried
    // under the same name. The missing directory is reported, not created.
    EXPECT_EQ(output_.text(), "ERROR: Failed to save firmware_comparison YAML to export directory " +
                                  missing.string() + ": [Errno 2] No such file or directory: '" +
                                  (missing / logged[0]).string() + "'\n");
}

TEST_F(SaveYamlToFiles, AFailedLogCopyStillLeavesTheExportCopy) {
    // With the run directory gone only the log copy can fail. The file name for the expected
    // message is therefore taken from the export copy.
    fs::remove_all(run_dir_);
    _save_yaml_to_files(content_, "upgrade_results", export_dir_.string());
    const auto exported = names_in(export_dir_);
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_EQ(read_file(export_dir_ / exported[0]), content_);
    EXPECT_EQ(output_.text(),
              "ERROR: Failed to save upgrade_results YAML to log directory: [Errno 2] No such file or "
              "directory: '" +
                  (run_dir_ / exported[0]).string() + "'\n");
}

}  // namespace
}  // namespace kora_installer::utils::output
