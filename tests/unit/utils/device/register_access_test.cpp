/*
 * Checks the reads of the MISOC, MCQI, MFRL and MIDV registers against a fake `cvxreg` with
 * scripted output and exit status. Each fixture test registers answers, calls a read on a card
 * that has a device path, then compares the result with the recorded command lines, the printed
 * messages and the log files. MIDV is the longest path: a plain query gives the number of parts,
 * the parts are read and joined, and the JSON object inside the text is parsed. Two tests call the
 * text helpers directly, without a card or a tool.
 */
#include "kora_installer/utils/device/register_access.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kora_installer/utils/device/vt_device.hpp"
#include "support/captured_stdout.hpp"
#include "support/fake_cvxreg.hpp"
#include "support/fake_tools.hpp"
#include "support/run_log_dir.hpp"

namespace kora_installer::utils::device {
namespace {

using testing::FakeCvxreg;

constexpr const char* kAddress = "0000:03:00.0";
constexpr const char* kPdt = "/dev/pdt/dv49155_pciconf0";

class RegisterReads : public ::testing::Test {
  protected:
    // The body runs after the members are built, so `card_` already exists when it gets its path.
    // Tests that need another path, or none, overwrite this one.
    RegisterReads() { card_.set_pdt_address(kPdt); }

    // Returns the text of the card's log whose name ends in `suffix`. It throws when there is no
    // such log, which lets a test use it as an existence check.
    std::string log(const std::string& suffix) const {
        return logs_.card_log(kAddress, "VT_0000_03_00.0" + suffix);
    }

    testing::RunLogDir logs_;
    testing::FakeTools tools_;
    FakeCvxreg cvxreg_{tools_};
    testing::CapturedStdout out_;
    VTDevice card_{kAddress, "vt3"};
};

TEST_F(RegisterReads, MisocReadRunsOneLoggedQuery) {
    // The extra row with value 0x0 adds nothing to the version, so the result is still "4.10.0".
    cvxreg_.answer(FakeCvxreg::misoc(1, true), FakeCvxreg::rows("version", "4.10.0") + "version[6] | 0x0\n");
    EXPECT_EQ(RegisterOperations::get_misoc_version(card_, "UEFI", true, InstallationPhase::PRE_INSTALL),
              "4.10.0");

    const std::string command =
        "cvxreg -d /dev/pdt/dv49155_pciconf0 --reg_name MISOC --get --index type=1,query_pending=1";
    EXPECT_EQ(tools_.calls(),
              "cvxreg -d /dev/pdt/dv49155_pciconf0 --reg_name MISOC --get --index "
              "type=1,query_pending=1\n");
    // The log keeps the command, a blank line and then the tool's output as it came, including the
    // zero row that the parsed version leaves out.
    EXPECT_EQ(log("_misoc_uefi_pre_install_pending"),
              "Command: " + command + "\n\n" + FakeCvxreg::rows("version", "4.10.0") + "version[6] | 0x0\n");
}

TEST_F(RegisterReads, MisocFailedRunningQueryIsAbsentButAFailedPendingQueryIsParsed) {
    // The running answer contains a readable "4.2", yet exit status 3 makes the result nullopt.
    // For the pending query the status is ignored and the text is parsed. It holds no version
    // rows, so the result is an empty string. Callers therefore have to handle both forms of
    // "nothing".
    cvxreg_.answer(FakeCvxreg::misoc(0, false), FakeCvxreg::rows("version", "4.2"), 3);
    cvxreg_.answer(FakeCvxreg::misoc(0, true), "-E- register busy\n", 3);
    EXPECT_EQ(RegisterOperations::get_misoc_version(card_, "ATF"), std::nullopt);
    EXPECT_EQ(RegisterOperations::get_misoc_version(card_, "ATF", true), "");
    // Without a phase the logs are named for the unknown one; both runs are logged.
    EXPECT_NO_THROW(log("_misoc_atf_unknown_running"));
    EXPECT_NO_THROW(log("_misoc_atf_unknown_pending"));
}

TEST_F(RegisterReads, MisocAsksOnlyVt3CardsForKnownComponents) {
    // The card type is checked before the component name, so a vt2 card returns nullopt without a
    // message even for a name that a vt3 card refuses.
    const VTDevice vt2(kAddress, "vt2");
    EXPECT_EQ(RegisterOperations::get_misoc_version(vt2, "atf"), std::nullopt);
    EXPECT_EQ(out_.text(), "") << "another card type is not asked, not even about a name it would refuse";

    // Component names are case-sensitive: "ATF" is known, "atf" is not. The refusal comes before
    // the tool runs, so there is neither a call nor a log.
    EXPECT_EQ(RegisterOperations::get_misoc_version(card_, "atf"), std::nullopt);
    EXPECT_EQ(out_.text(), "ERROR: Unknown version type: atf\n");
    EXPECT_EQ(tools_.calls(), "");
    EXPECT_TRUE(logs_.card_logs(kAddress).empty());
}

TEST_F(RegisterReads, McqiReadPipesTheAnswerToTheToolsQuestion) {
    cvxreg_.answer(FakeCvxreg::mcqi(false), FakeCvxreg::rows("version_string", "28.40.1200"));
    EXPECT_EQ(RegisterOperations::get_mcqi_version(card_, false, InstallationPhase::POST_INSTALL),
              "28.40.1200");
    // The command goes through a shell pipe that feeds "n" to the tool's standard input, and the
    // log shows the whole pipeline.
    const std::string command =
        "printf \"n\" | cvxreg -d /dev/pdt/dv49155_pciconf0 --reg_name MCQI --set "
        "\"info_type=1,data_size=0x34,offset=0\" "
        "--indexes=\"component_index=0,device_index=1,read_pending_component=0,device_type=0\"";
    // The 11 extra characters are the nine of "Command: " and the two newlines after the command.
    // The tool's output behind them is not compared here.
    EXPECT_EQ(log("_mcqi_nic_fw_post_install_running").substr(0, command.size() + 11),
              "Command: " + command + "\n\n");

    // A second answer for the same query replaces the first. The running text is still readable,
    // but the exit status now makes it nullopt. Unlike MISOC, a failed pending MCQI query is
    // nullopt as well, not an empty string.
    cvxreg_.answer(FakeCvxreg::mcqi(false), FakeCvxreg::rows("version_string", "28.40.1200"), 1);
    cvxreg_.answer(FakeCvxreg::mcqi(true), "-E- no pending image\n", 1);
    EXPECT_EQ(RegisterOperations::get_mcqi_version(card_), std::nullopt);
    EXPECT_EQ(RegisterOperations::get_mcqi_version(card_, true), std::nullopt);
}

TEST_F(RegisterReads, NoToolRunsWithoutADevicePath) {
    // An empty path and a missing path have to behave alike. Both are tried, because a plain check
    // for a present optional would let the empty string through to the tool.
    for (const std::optional<std::string>& path :
         {std::optional<std::string>(""), std::optional<std::string>()}) {
        card_.set_pdt_address(path);
        EXPECT_EQ(RegisterOperations::get_misoc_version(card_, "BMC"), std::nullopt);
        // A pending MISOC read gives an empty string here too, the same result as when its query
        // fails without version rows.
        EXPECT_EQ(RegisterOperations::get_misoc_version(card_, "BMC", true), "");
        EXPECT_EQ(RegisterOperations::get_mcqi_version(card_), std::nullopt);
        EXPECT_EQ(RegisterOperations::get_mcqi_version(card_, true), std::nullopt);
        EXPECT_EQ(RegisterOperations::get_mfrl_pci_rescan_required(card_), std::nullopt);
        const auto midv = RegisterOperations::get_midv_information(card_);
        EXPECT_EQ(midv.document, std::nullopt);
        EXPECT_EQ(midv.error, "No PDT address available");
    }
    EXPECT_EQ(tools_.calls(), "");
    EXPECT_TRUE(logs_.card_logs(kAddress).empty());
    // Six reads for each of two paths print two lines in total, so most of these reads report the
    // missing path through their result alone.
    EXPECT_EQ(out_.text(),
              "ERROR: No PDT address available for device 0000:03:00.0\n"
              "ERROR: No PDT address available for device 0000:03:00.0\n");
}

TEST_F(RegisterReads, DevicePathIsOneShellWord) {
    // The path holds a quote, semicolons, a command substitution and a newline. The command is run
    // by a shell, so without proper quoting the shell would split the path or run pieces of it,
    // and the `touch` commands would leave files behind.
    card_.set_pdt_address("/dev/pdt/x'; touch pwned; $(touch pwned2)\n");
    EXPECT_EQ(RegisterOperations::get_mfrl_pci_rescan_required(card_), std::nullopt);
    EXPECT_EQ(RegisterOperations::get_mcqi_version(card_), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_FALSE(std::filesystem::exists("pwned2"));
    const std::string calls = tools_.calls();
    // Position 0 means the record starts with the MFRL call, with the path passed to the tool
    // character for character, newline included.
    EXPECT_EQ(calls.find("cvxreg -d /dev/pdt/x'; touch pwned; $(touch pwned2)\n --reg_name MFRL --get\n"), 0u)
        << calls;
}

TEST_F(RegisterReads, MfrlFieldDecidesTheRescan) {
    struct Case {
        std::string output;
        std::optional<bool> expected;
        std::string printed;
    };
    const std::string warn = "WARN: Could not parse pci_rescan_required value '";
    // Only the value 1 asks for a rescan, with or without the 0x prefix: 0x00000002 and 10 are
    // both false. The first line with the field decides, so "N/A" followed by 0x1 stays nullopt.
    // An empty value counts as unreadable, while a line without the "|" separator does not count
    // as the field at all, which gives the other warning.
    const Case cases[] = {
        {"pci_rescan_required     | 0x00000001\n", true, ""},
        {"pci_rescan_required     | 0x00000000\n", false, ""},
        {"pci_rescan_required     | 0x00000002\n", false, ""},
        {"pci_rescan_required | 1\n", true, ""},
        {"pci_rescan_required | 10\n", false, ""},
        {"pci_rescan_required | N/A\npci_rescan_required | 0x1\n", std::nullopt,
         warn + "N/A' for 0000:03:00.0\n"},
        {"pci_rescan_required |\n", std::nullopt, warn + "' for 0000:03:00.0\n"},
        {"pci_rescan_required 0x1\nreset_level | 0x3\n", std::nullopt,
         "WARN: pci_rescan_required field not found in MFRL register for 0000:03:00.0\n"},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case keeps the message of one case out of the comparison for
        // the next.
        testing::CapturedStdout out;
        // The MFRL command line ends in "--get", so that word selects the answer. Registering it
        // again replaces the answer of the previous case.
        cvxreg_.answer("--get", c.output);
        EXPECT_EQ(RegisterOperations::get_mfrl_pci_rescan_required(card_), c.expected) << c.output;
        EXPECT_EQ(out.text(), c.printed) << c.output;
    }
}

TEST_F(RegisterReads, MfrlFailedRunIsLoggedAndCondensed) {
    // The warning is cut down to the error code and the syndrome, with the letter case of 0x1a2B
    // kept and the "-I-" line dropped. The log still has the tool's error text.
    cvxreg_.answer("--get", "-I- trying\nICMD error 0x3: command failed, syndrome number is: 0x1a2B\n", 1);
    EXPECT_EQ(RegisterOperations::get_mfrl_pci_rescan_required(card_), std::nullopt);
    EXPECT_EQ(out_.text(),
              "WARN: Failed to query MFRL register for 0000:03:00.0: ICMD error 0x3, syndrome: 0x1a2B\n");
    EXPECT_NE(log("_mfrl_pci_rescan_check").find("ICMD error 0x3"), std::string::npos);
}

TEST(ExtractSyndromeNumber, OneLineFromAFailedRun) {
    // The syndrome is added only when it stands on the same line as the ICMD error; on the next
    // line it is ignored. Without an ICMD error, the first "-E-" line is used with its surrounding
    // blanks removed. Text with neither gives nullopt, and the caller has to supply its own
    // message.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"ICMD error 0x5: bad, syndrome number is: 0xAB\n", "ICMD error 0x5, syndrome: 0xAB"},
        {"ICMD error 0x5: bad\nsyndrome number is: 0xAB\n", "ICMD error 0x5"},
        {"noise\n   -E- Device busy  \n-E- second\n", "-E- Device busy"},
        {"timeout\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [output, expected] : cases)
        EXPECT_EQ(RegisterOperations::_extract_syndrome_number(output), expected) << output;
}

TEST(ParseJsonWithFallback, FindsTheObjectInsideTheText) {
    const auto parse = [](const std::string& text) {
        return RegisterOperations::_parse_json_with_fallback_strategies(text);
    };
    // Text before and after the object is dropped, and the nested braces do not end the object
    // early.
    EXPECT_EQ(parse("junk {\"a\": [1, {\"b\": null}]} tail").document,
              MidvDocument::parse(R"({"a":[1,{"b":null}]})"));
    EXPECT_EQ(parse("{} ").document, MidvDocument::object());
    EXPECT_EQ(parse("{\"x\": }").error, "All JSON parsing strategies failed");
    // The first "{" to the end of the text is the last resort.
    EXPECT_EQ(parse("} {\"a\": 1}").document, MidvDocument::parse(R"({"a":1})"));
    // Both braces exist here, only in the wrong order, so the error is the parsing one. The
    // boundary error in the next check is for text without braces.
    EXPECT_EQ(parse("} x {").error, "All JSON parsing strategies failed");
    EXPECT_EQ(parse("no braces").error, "No JSON boundaries found in MIDV data");
    // The explicit length of 11 keeps the NUL byte and the "{}" after it: 8 characters of object,
    // one NUL, two braces. A plain literal would stop at the NUL and parse well, and the test
    // would prove nothing.
    EXPECT_EQ(parse(std::string("{\"a\": 1}\0{}", 11)).error, "All JSON parsing strategies failed");
    // The object is one level and the arrays add `nested - 1`, so the text is `nested` levels
    // deep, one less than the constant, and has to parse. The 100000 arrays below have to end in
    // an exception, not in a returned error or an exhausted stack.
    const int nested = MAX_MIDV_JSON_DEPTH - 1;
    EXPECT_TRUE(
        parse("{\"a\":" + std::string(nested - 1, '[') + std::string(nested - 1, ']') + "}").document);
    EXPECT_THROW(parse("{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}"),
                 MidvParseError);
}

class MidvRead : public RegisterReads {
  protected:
    // Scripts a card whose document is split over `texts`. The plain query reports the count in
    // hex and says that the information is available, and each part query returns one text. Three
    // texts give "0x3" and answers for part_number 0 to 2. A test can replace single answers
    // afterwards.
    void parts(const std::vector<std::string>& texts) {
        char count[16];
        std::snprintf(count, sizeof count, "0x%x", static_cast<unsigned>(texts.size()));
        cvxreg_.answer("--get",
                       std::string("number_of_parts     | ") + count + "\ninfo_not_available  | 0x0\n");
        for (std::size_t n = 0; n < texts.size(); ++n)
            cvxreg_.answer("part_number=" + std::to_string(n), FakeCvxreg::rows("version", texts[n]));
    }
};

TEST_F(MidvRead, DocumentFromAllPartsWithOneFailedPartSkipped) {
    // Parts 0 and 2 form a complete object without part 1, so skipping the failed part still
    // leaves valid JSON. The byte 0xe9 is not valid UTF-8 on its own; it is taken as one Latin-1
    // character and becomes the two bytes 0xc3 0xa9 in the document.
    parts({"{\"firmware\": {\"atf\": \"4.10\", ", "lost", "\"name\": \"caf\xe9\"}}"});
    // Has to come after `parts`, which registered a good answer for the same part.
    cvxreg_.answer("part_number=1", "-E- part busy\n", 2);
    const auto result = RegisterOperations::get_midv_information(card_);
    ASSERT_TRUE(result.document) << *result.error;
    EXPECT_EQ(result.error, std::nullopt);
    EXPECT_EQ(*result.document,
              MidvDocument::parse("{\"firmware\": {\"atf\": \"4.10\", \"name\": \"caf\xc3\xa9\"}}"));
    EXPECT_EQ(out_.text(), "ERROR: Failed to query MIDV part 1 for 0000:03:00.0\n");

    const std::string plain = "cvxreg -d /dev/pdt/dv49155_pciconf0 --reg_name MIDV --get";
    const std::string part = plain + " --index part_number=";
    // The first plain query gets the count. Another plain query comes before each part to check
    // that the information is still available, so three parts take seven calls.
    EXPECT_EQ(tools_.calls(), plain + "\n" + plain + "\n" + part + "0\n" + plain + "\n" + part + "1\n" +
                                  plain + "\n" + part + "2\n");
    EXPECT_NE(log("_midv_part_1").find("-E- part busy"), std::string::npos);
    // The log holds the document indented by two spaces, with the non-ASCII character written as
    // an escape, so the file itself stays plain ASCII.
    EXPECT_EQ(log("_midv_parsed_json"),
              "Command: MIDV JSON Data\n\n{\n  \"firmware\": {\n    \"atf\": \"4.10\",\n"
              "    \"name\": \"caf\\u00e9\"\n  }\n}");
    EXPECT_EQ(logs_.card_logs(kAddress).size(), 5u);
}

TEST_F(MidvRead, FailuresEndTheReadWithOneError) {
    struct Case {
        const char* name;
        std::string plain;
        int plain_status;
        std::string printed;
        std::string error;
    };
    const std::string busy =
        "Kora information is currently not available. Please try again in a couple of minutes.";
    // The cases follow the order of the read: exit status, part count, its upper limit, the busy
    // flag, then the joined text. Output without a recognisable error line gets the general
    // message. 0xffffffff is 4294967295, above the limit of 1024, and is refused before any part
    // is asked for. A count of 0 passes, but leaves an empty text with no braces in it.
    const Case cases[] = {
        {"plain query fails quietly", "oops\n", 1,
         "ERROR: Failed to query MIDV register for 0000:03:00.0\n"
         "       MIDV register access failed - device may not support MIDV or PDT tools unavailable\n",
         "MIDV register access failed - device may not support MIDV or PDT tools unavailable"},
        {"plain query fails with a reason", "-E- MIDV not supported\n", 1,
         "ERROR: Failed to query MIDV register for 0000:03:00.0\n       -E- MIDV not supported\n",
         "-E- MIDV not supported"},
        {"no part count", "info_not_available | 0x0\n", 0,
         "ERROR: Could not determine number_of_parts from MIDV register for 0000:03:00.0\n",
         "Could not determine number_of_parts from MIDV register"},
        {"unreadable part count", "number_of_parts | zz\n", 0, "", "Exception during MIDV extraction: "},
        {"corrupt part count", "number_of_parts | 0xffffffff\n", 0,
         "ERROR: MIDV register reports 4294967295 parts, more than the 1024 accepted for 0000:03:00.0\n",
         "MIDV register reports 4294967295 parts, more than the 1024 accepted"},
        {"card busy", "number_of_parts | 0x2\ninfo_not_available | 0x1\n", 0,
         "INFO: " + busy + "\n      Device 0000:03:00.0 may be initializing or updating internal data.\n",
         busy},
        {"no parts", "number_of_parts | 0x0\n", 0,
         "ERROR: No JSON boundaries found in MIDV data for 0000:03:00.0\n",
         "No JSON boundaries found in MIDV data"},
    };
    for (const auto& c : cases) {
        testing::CapturedStdout out;
        cvxreg_.answer("--get", c.plain, c.plain_status);
        const auto result = RegisterOperations::get_midv_information(card_);
        EXPECT_EQ(result.document, std::nullopt) << c.name;
        // Stops the test when there is no error, because the lines below dereference it.
        ASSERT_TRUE(result.error) << c.name;
        // The end of this message comes from the caught exception and is not fixed, so only its
        // beginning is compared. The printed line is then built from the actual error. The
        // conversion to `std::string` makes this a comparison of text and not of pointers.
        if (std::string(c.name) == "unreadable part count") {
            EXPECT_EQ(result.error->rfind(c.error, 0), 0u) << *result.error;
            EXPECT_EQ(out.text(), "ERROR: " + *result.error + " for 0000:03:00.0\n");
        } else {
            EXPECT_EQ(*result.error, c.error) << c.name;
            EXPECT_EQ(out.text(), c.printed) << c.name;
        }
    }
    // The record covers all the cases in the loop, so one search at the end is enough.
    EXPECT_EQ(tools_.calls().find("part_number"), std::string::npos) << "no failure here reads a part";
}

TEST_F(MidvRead, UnparsableTextIsKeptInTheRawLog) {
    // Both braces are present but in the wrong order, so the read gets as far as the parser and
    // fails there. The joined text is still written to its own log, where it can be inspected.
    parts({"} not json {"});
    const auto result = RegisterOperations::get_midv_information(card_);
    EXPECT_EQ(result.error, "All JSON parsing strategies failed");
    EXPECT_EQ(log("_midv_raw_ascii"), "Command: MIDV Raw ASCII Data\n\n} not json {");
}

TEST_F(MidvRead, AvailabilityCheckFailureDropsThePartsRead) {
    parts({"{}", "{}"});
    // The check before part 1 fails: the tool now reports an error on the plain query.
    tools_.add("cvxreg",
               "for last; do :; done\n"
               "case \"$last\" in\n"
               "  part_number=0) echo 'version[0] | 0x7b'; echo 'version[1] | 0x7d';"
               " touch '" +
                   tools_.dir().string() +
                   "/part0';;\n"
                   "  *) if [ -f '" +
                   tools_.dir().string() +
                   "/part0' ]; then echo 'ICMD error 0x9'; exit 1; fi;"
                   " echo 'number_of_parts | 0x2';;\n"
                   "esac");
    const auto result = RegisterOperations::get_midv_information(card_);
    // The calls run as count, check, part 0, failed check. A failed part query is skipped, but a
    // failed check ends the whole read with an error, even though part 0 was already read.
    EXPECT_EQ(result.error, "Failed to check MIDV availability: ICMD error 0x9");
    EXPECT_EQ(out_.text(), "ERROR: Failed to check MIDV availability: ICMD error 0x9 for 0000:03:00.0\n");
}

}  // namespace
}  // namespace kora_installer::utils::device
