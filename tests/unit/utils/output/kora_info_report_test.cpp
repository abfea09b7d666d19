/*
 * Checks the KORA information report: what it prints for each card, and the pair it returns, the
 * reads keyed by PCI address and the number of successful ones. Most tests pass in a reader that
 * answers from a map, so the printed text can be compared without a register; the last one leaves
 * the reader out and goes through a fake cvxreg tool instead. Output is captured from the point
 * where a CapturedStdout is created, so it has to exist before the report is called.
 */
#include "kora_installer/utils/output/kora_info_report.hpp"

#include <gtest/gtest.h>

#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "report_cards.hpp"
#include "support/captured_stdout.hpp"
#include "support/fake_cvxreg.hpp"
#include "support/fake_tools.hpp"
#include "support/run_log_dir.hpp"

namespace kora_installer::utils::output {
namespace {

using device::MidvDocument;
using device::MidvReadResult;
using testing::card;

const std::string& kEquals = testing::EQUALS;
// The parentheses matter: with braces the string would take 50 and '-' as two characters and
// become "2-".
const std::string kDashes50(50, '-');

// Answers each card by its address; a card without an answer fails the way the register read does,
// with its own line first.
MidvReader reader(std::map<std::string, MidvDocument> documents) {
    // The map is captured by copy because the returned reader is used after this function has
    // ended. The error line is printed before the return, so it appears inside the card's section,
    // right after the dashes, and the report prints no PSID block for that card.
    return [documents](const device::VTDevice& device) -> MidvReadResult {
        const auto found = documents.find(device.vt_pci_address());
        if (found != documents.end()) return {found->second, std::nullopt};
        infrastructure::print("ERROR: Failed to query MIDV register for " + device.vt_pci_address());
        return {std::nullopt, "Failed to query MIDV register"};
    };
}

TEST(KoraInformation, SectionsInTableOrderThenTheRestSortedAndASummary) {
    auto read = card("vt3", "0000:03:00.0", "SN1", "VT_0000000042");
    read->set_pdt_address("/dev/pdt/dv49155_pciconf0");
    auto failed = card("vt2", "0000:04:00.0");
    // The input is in a different order from the expected output, which shows firmware, kora, ofed
    // and storage first and the remaining keys sorted. Section names are case-sensitive, so
    // "Firmware" falls into the additional part, and it sorts ahead of "empty_list" because
    // capitals come before small letters.
    const MidvDocument document = MidvDocument::parse(R"({
        "storage": ["nvme0", {"size": 1.0}],
        "zeta": {"a": true, "long_member_key": null},
        "firmware": {"atf": "4.10.0", "exactly15chars_": 1, "a_key_longer_than_15": [1, "x"]},
        "Firmware": "not a section",
        "kora": "2.9.1",
        "list": ["x", 2],
        "empty_list": [],
        "ofed": {}
    })");
    kora_installer::testing::CapturedStdout out;
    const auto [data, count] = display_kora_information({read, failed}, reader({{"0000:03:00.0", document}}));
    // The count covers successful reads, while the returned data also keeps the failed card with
    // its error. One of two gives the "Partially" wording in the summary.
    EXPECT_EQ(count, 1);
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data.at("0000:03:00.0").document, document);
    EXPECT_EQ(data.at("0000:04:00.0").error, "Failed to query MIDV register");
    // Keys are padded to 15 characters: "atf" gets 12 spaces, "exactly15chars_" none, and a longer
    // key is printed whole. Values inside a section use Python spelling, such as [1, 'x'], True
    // and None. In the additional part a list is joined with commas after an unpadded key, and a
    // mapping is indented one level further. An empty section still prints its heading.
    EXPECT_EQ(out.text(), "\n" + kEquals + "\nKORA COMPONENT INFORMATION\n" + kEquals +
                              "\n"
                              "\nDevice 1: 0000:03:00.0\n" +
                              kDashes50 +
                              "\n"
                              "  PSID: VT_0000000042\n"
                              "  Device Type: VT3\n"
                              "  PDT Address: /dev/pdt/dv49155_pciconf0\n"
                              "\n"
                              "\n  Firmware Components:\n"
                              "    atf            : 4.10.0\n"
                              "    exactly15chars_: 1\n"
                              "    a_key_longer_than_15: [1, 'x']\n"
                              "\n  KORA Components:\n"
                              "    2.9.1\n"
                              "\n  OFED Components:\n"
                              "\n  Storage Information:\n"
                              "    nvme0\n"
                              "    {'size': 1.0}\n"
                              "\n  Additional Information:\n"
                              "    Firmware       : not a section\n"
                              "    empty_list: \n"
                              "    list: x, 2\n"
                              "    zeta:\n"
                              "      a            : True\n"
                              "      long_member_key: None\n"
                              "\nDevice 2: 0000:04:00.0\n" +
                              kDashes50 +
                              "\n"
                              "ERROR: Failed to query MIDV register for 0000:04:00.0\n"
                              "\n" +
                              kEquals +
                              "\nSUMMARY: Partially extracted KORA information from 1/2 device(s)\n" +
                              kEquals + "\n");
}

TEST(KoraInformation, ABlockThatCannotBeShownEndsWithTheDocumentAsJson) {
    auto vt4 = card("vt4", "0000:af:00.0");
    // A null section prints None, but a list under "drivers" stops the block. The later key "n" is
    // then seen just in the raw JSON.
    const MidvDocument document =
        MidvDocument::parse(R"({"kora": null, "drivers": ["vt_net"], "n": "caf\u00e9"})");
    kora_installer::testing::CapturedStdout out;
    const auto [data, count] = display_kora_information({vt4}, reader({{"0000:af:00.0", document}}));
    // The card still counts as a success, because the read worked and only the display failed.
    EXPECT_EQ(count, 1);
    const std::string text = out.text();
    // Cuts the text from the PSID line to the blank line before the closing banner, leaving the
    // card's own block.
    const std::string block = text.substr(text.find("  PSID"));
    EXPECT_EQ(block.substr(0, block.find("\n\n" + kEquals)),
              "  PSID: N/A\n"
              "  Device Type: VT4\n"
              "  PDT Address: N/A\n"
              "\n"
              "\n  KORA Components:\n"
              "    None\n"
              "\n  System Drivers:\n"
              "  ERROR: Failed to display MIDV data: section 'drivers' holds a list, not a mapping\n"
              "  Raw JSON data:\n"
              "    {\n"
              "    \"kora\": null,\n"
              "    \"drivers\": [\n"
              "        \"vt_net\"\n"
              "    ],\n"
              "    \"n\": \"caf\\u00e9\"\n"
              "}");
    EXPECT_NE(text.find("SUMMARY: Successfully extracted KORA information from all 1 device(s)"),
              std::string::npos);
}

TEST(KoraInformation, NoCardsOrNoReadsAndEmptyDocuments) {
    {
        // The inner scopes give each call its own capture, so the expected text of one case does
        // not contain the output of another.
        kora_installer::testing::CapturedStdout out;
        const auto [data, count] = display_kora_information({}, reader({}));
        EXPECT_TRUE(data.empty());
        EXPECT_EQ(count, 0);
        EXPECT_EQ(out.text(), "No Ventaro devices found.\n");
    }
    auto one = card("vt3", "0000:03:00.0");
    auto two = card("vt3", "0000:04:00.0");
    {
        kora_installer::testing::CapturedStdout out;
        EXPECT_EQ(display_kora_information({one, two}, reader({})).second, 0);
        EXPECT_NE(out.text().find("SUMMARY: Failed to extract KORA information from all 2 device(s)"),
                  std::string::npos);
    }
    kora_installer::testing::CapturedStdout out;
    // An empty document counts as a successful read here, whereas the exported KORA information
    // document marks the same read as Failed. No section is printed, so two blank lines separate
    // the PDT line from the summary banner.
    EXPECT_EQ(display_kora_information({one}, reader({{"0000:03:00.0", MidvDocument::object()}})).second, 1);
    EXPECT_NE(out.text().find("  PDT Address: N/A\n\n\n" + kEquals), std::string::npos);
}

TEST(KoraInformation, CardTextsReachTheTerminalSpelledOut) {
    auto vt3 = card("vt3", "0000:03:00.0");
    kora_installer::testing::CapturedStdout out;
    display_kora_information({vt3},
                             reader({{"0000:03:00.0", MidvDocument::parse(R"({"kora": "2.9\u001b[2J"})")}}));
    // The terminal gets the byte spelled out as the four characters \x1b, while the log keeps the
    // byte itself.
    EXPECT_NE(out.text().find("    2.9\\x1b[2J\n"), std::string::npos);
    EXPECT_NE(out.log_text().find("    2.9\x1b[2J\n"), std::string::npos);
}

TEST(KoraInformation, ByDefaultTheCardsRegisterIsRead) {
    kora_installer::testing::RunLogDir logs;
    kora_installer::testing::FakeTools tools;
    kora_installer::testing::FakeCvxreg cvxreg(tools);
    // The first answer announces one part, so the single answer for part_number=0 carries the
    // complete document.
    cvxreg.answer("--get", "number_of_parts     | 0x1\ninfo_not_available  | 0x0\n");
    cvxreg.answer("part_number=0",
                  kora_installer::testing::FakeCvxreg::rows("version", R"({"kora": "2.9.1"})"));
    auto reachable = card("vt3", "0000:03:00.0");
    reachable->set_pdt_address("/dev/pdt/dv49155_pciconf0");
    // This card has no PDT address set, so its read fails and the result holds no document.
    auto without_path = card("vt3", "0000:04:00.0");

    kora_installer::testing::CapturedStdout out;
    const auto [data, count] = display_kora_information({reachable, without_path});
    EXPECT_EQ(count, 1);
    EXPECT_EQ(data.at("0000:03:00.0").document, MidvDocument::parse(R"({"kora": "2.9.1"})"));
    EXPECT_FALSE(data.at("0000:04:00.0").document);
    EXPECT_NE(out.text().find("\n  KORA Components:\n    2.9.1\n"), std::string::npos);
    // Fixes the place of the error, directly below the dashes of the second card, but not its
    // wording.
    EXPECT_NE(out.text().find("\nDevice 2: 0000:04:00.0\n" + kDashes50 + "\nERROR: "), std::string::npos);
}

}  // namespace
}  // namespace kora_installer::utils::output
