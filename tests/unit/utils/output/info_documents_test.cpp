/*
 * Checks two exports: the document holding each card's KORA information with the status of its
 * read, and the YAML file of the target firmware table. The first test pairs cards with reads
 * stored by PCI address, builds the document and compares it directly and after a YAML round trip.
 * The fixture below gives the file export a run log directory and an export directory, and its
 * tests look at which files appear there and what they contain. Key order counts in the
 * ordered_json comparisons.
 */
#include "kora_installer/utils/output/info_documents.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/output/export.hpp"
#include "report_cards.hpp"
#include "support/captured_stdout.hpp"
#include "support/file_text.hpp"
#include "support/run_log_dir.hpp"
#include "support/temp_dir.hpp"
#include "yaml_read_back.hpp"

namespace kora_installer::utils::output {
namespace {

namespace fs = std::filesystem;
using device::MidvDocument;
using nlohmann::ordered_json;
using testing::card;

// The cards in this test get at most a serial number, so the fields other than the address keep
// their fallback values.
ordered_json metadata(const char* address) {
    return {{"PSID", "N/A"}, {"Part_Number", "N/A"}, {"PCI_Address", address},
            {"TBUS", "N/A"}, {"Mode", "N/A"},        {"Zero_Trust", "DISABLED"}};
}

// Without details the MIDV_Error_Details key is left out altogether, which is different from a key
// holding null. The order of the assignments is the expected key order.
ordered_json block(const char* address, ordered_json information, const char* status,
                   const char* details = nullptr) {
    ordered_json made = metadata(address);
    made["KORA_Information"] = std::move(information);
    made["MIDV_Status"] = status;
    if (details) made["MIDV_Error_Details"] = details;
    return made;
}

TEST(KoraInformationDocument, EachCardsReadBecomesItsStatus) {
    // The text "4.10" and the number 1.5 test the quoting: written without quotes, "4.10" would be
    // read back as the number 4.1.
    const MidvDocument document =
        MidvDocument::parse(R"({"kora": "2.9.1", "firmware": {"atf": "4.10", "n": 1.5}})");
    auto success = card("vt3", "0000:3b:00.0", "SN1");
    auto failed = card("vt3", "0000:3c:00.0", "SN2");
    auto empty = card("vt3", "0000:3d:00.0", "SN3");
    auto unread = card("vt3", "0000:3e:00.0", "SN4");
    auto quiet = card("vt3", "0000:3f:00.0", "SN5");
    auto shares_none = card("vt4", "0000:af:00.0");
    auto shares_none_too = card("vt4", "0000:b0:00.0");
    DeviceMidvData reads;
    // A document with content wins over an error text stored beside it. An error without a
    // document becomes Failed with details, and an empty document becomes Failed without them. SN4
    // gets no entry here, which gives the separate status "Failed - No data available".
    reads.set("0000:3b:00.0", {document, "ignored beside a document"});
    reads.set("0000:3c:00.0", {std::nullopt, "KORA information is currently not available."});
    reads.set("0000:3d:00.0", {MidvDocument::object(), std::nullopt});
    reads.set("0000:3f:00.0", {std::nullopt, ""});

    const ordered_json built = build_kora_information_document(
        {success, failed, empty, unread, quiet, shares_none, shares_none_too}, reads);
    // Both cards without a serial number are listed in Devices but share the N/A section, which
    // holds the later one, 0000:b0:00.0.
    const ordered_json expected = {
        {"Devices", {"SN1", "SN2", "SN3", "SN4", "SN5", "N/A", "N/A"}},
        {"SN1", block("0000:3b:00.0", document, "Success")},
        {"SN2", block("0000:3c:00.0", ordered_json::object(), "Failed",
                      "KORA information is currently not available.")},
        {"SN3", block("0000:3d:00.0", ordered_json::object(), "Failed")},
        {"SN4", block("0000:3e:00.0", ordered_json::object(), "Failed - No data available")},
        {"SN5", block("0000:3f:00.0", ordered_json::object(), "Failed")},
        {"N/A", block("0000:b0:00.0", ordered_json::object(), "Failed - No data available")},
    };
    EXPECT_EQ(built, expected);
    EXPECT_EQ(testing::read_back_yaml(_convert_to_yaml(built)), expected);
    EXPECT_EQ(build_kora_information_document({}, reads), (ordered_json{{"Devices", ordered_json::array()}}));
}

class TargetFirmwareExport : public ::testing::Test {
  protected:
    // The temporary directory supplies just the parent, so the export directory has to be created
    // before a test lists it or exports into it.
    void SetUp() override { fs::create_directory(export_dir_); }

    // Matches by prefix, so the tests need not know the rest of the file name and other files in
    // the directory do not count. Iteration order is unspecified; callers check the number of
    // files before they use an element.
    std::vector<fs::path> documents_in(const fs::path& dir) {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.path().filename().string().starts_with("target_firmware_"))
                found.push_back(entry.path());
        }
        return found;
    }

    // Members are initialised in declaration order, and the two paths are taken from these two
    // objects, so the objects must stay above them.
    kora_installer::testing::RunLogDir run_log_;
    kora_installer::testing::TempDir dir_;
    const fs::path run_dir_ = run_log_.path();
    const fs::path export_dir_ = dir_.path() / "export";
};

TEST_F(TargetFirmwareExport, TheTableInItsOwnOrderInBothDirectories) {
    // The rows are deliberately unsorted: sorting would put KORA first, and the ordered comparison
    // at the end would fail.
    const firmware::TargetVersions table{
        {"VT3_NIC_FW", "32.42.1000"}, {"SHARED_UEFI", "4.10"}, {"KORA", "2.9.1"}};
    export_target_fw_to_yaml(table, export_dir_.string());
    const auto logged = documents_in(run_dir_);
    const auto exported = documents_in(export_dir_);
    // ASSERT stops the test here if a file is absent, before the [0] accesses below would read
    // past the end of an empty vector.
    ASSERT_EQ(logged.size(), 1u);
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_EQ(logged[0].filename(), exported[0].filename());
    const std::string text = kora_installer::testing::read_file(logged[0]);
    EXPECT_EQ(text, kora_installer::testing::read_file(exported[0]));
    EXPECT_EQ(testing::read_back_yaml(text),
              (ordered_json{{"Target_Firmware_Versions",
                             {{"VT3_NIC_FW", "32.42.1000"}, {"SHARED_UEFI", "4.10"}, {"KORA", "2.9.1"}}}}));
}

TEST_F(TargetFirmwareExport, NoTableWarnsAndWritesNothing) {
    kora_installer::testing::CapturedStdout out;
    // A missing table and an empty one are treated alike: each call prints the warning once, and
    // neither directory gets a document.
    export_target_fw_to_yaml(std::nullopt, export_dir_.string());
    export_target_fw_to_yaml(firmware::TargetVersions{}, export_dir_.string());
    EXPECT_EQ(out.text(),
              "WARNING: No target firmware version information available to export.\n"
              "WARNING: No target firmware version information available to export.\n");
    EXPECT_TRUE(documents_in(run_dir_).empty());
    EXPECT_TRUE(documents_in(export_dir_).empty());
}

}  // namespace
}  // namespace kora_installer::utils::output
