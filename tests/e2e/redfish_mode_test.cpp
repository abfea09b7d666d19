// The out-of-band mode from the command line, unchanged binary, against the mock BMC on 127.0.0.1:443:
// inventory, PLDM staging and ISO install with their reports, result documents and exit statuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "mock_bmc_host.hpp"
#include "shell_command.hpp"
#include "simulated_host_test.hpp"
#include "stepped_clock.hpp"

namespace kora_installer::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kBundle = fs::canonical(std::string(KORA_TESTDATA_DIR) + "/pldm/vt4-bundle.fwpkg").string();

// The package's own versions, so the BMC already runs all of it.
nlohmann::json current_inventory() {
    return {{"Ventaro_OS_Image_ARM", ""},
            {"Ventaro_OS_Config_ARM", ""},
            {"Ventaro_FW_ERoT", "00.02.0195.0000_n02"},
            {"Ventaro_FW_ERoT_pending", ""},
            {"Ventaro_FW_BMC", "VT4-26.04-5"},
            {"Ventaro_FW_BMC_pending", ""},
            {"Ventaro_FW_NIC", "32.47.1026"},
            {"Ventaro_FW_NIC_pending", ""},
            {"Ventaro_FW_CPU", "4.12.0-33"},
            {"Ventaro_FW_CPU_pending", ""}};
}

nlohmann::json staged_effects() {
    return {{"staged",
             {{"Ventaro_FW_BMC_pending", "VT4-26.04-5"},
              {"Ventaro_FW_NIC_pending", "32.47.1026"},
              {"Ventaro_FW_CPU_pending", "4.12.0-33"},
              {"Ventaro_FW_ERoT_pending", "00.02.0195.0000_n02"}}}};
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every file of the run's log directories, concatenated.
std::string run_dir_text(const SimulatedHost& host) {
    std::string all;
    for (const auto& dir : host.log_dirs())
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            if (entry.is_regular_file()) all += read_all(entry.path());
    return all;
}

// The password, its Basic value and an image address's password: neither on the terminal nor in any file of
// the run's log directories.
const std::vector<std::string> kSecrets = {
    "mock-password", "YWRtaW46bW9jay1wYXNzd29yZA" /* admin:mock-password */, "url-secret"};

void expect_no_secret(const SimulatedHost& host, const RunResult& result,
                      const std::vector<std::string>& secrets = kSecrets) {
    const std::string all = result.out + result.err + run_dir_text(host);
    for (const std::string& secret : secrets) EXPECT_EQ(all.find(secret), std::string::npos) << secret;
}

std::vector<std::string> files_named(const SimulatedHost& host, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& dir : host.log_dirs())
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            if (entry.path().filename().string().starts_with(prefix)) out.push_back(read_all(entry.path()));
    return out;
}

std::vector<fs::path> files_with_extension(const std::vector<fs::path>& dirs, const std::string& extension) {
    std::vector<fs::path> out;
    for (const auto& dir : dirs)
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            if (entry.is_regular_file() && entry.path().extension() == extension) out.push_back(entry.path());
    return out;
}

// The files that Python's `read` (a statement on `path`, after `import sys` and the module `module`) cannot
// read, one line each with the reader's complaint; empty when it reads them all.
std::string python_read_failures(const std::string& module, const std::string& read,
                                 const std::vector<fs::path>& files) {
    std::string script = "import sys";
    script += module.empty() ? "" : ", " + module;
    script += "\nfor path in sys.argv[1:]:\n    try:\n        ";
    script += read;
    script += "\n    except Exception as error:\n        print(path, type(error).__name__, error)\n";
    std::vector<std::string> paths;
    for (const auto& file : files) paths.push_back(file.string());
    // Built piece by piece: GCC 12 takes a literal + a temporary string for an overlapping copy (-Wrestrict).
    std::string command = "python3 -c ";
    command += shell_quoted(script);
    command += shell_arguments(paths);
    command += " 2>&1";
    return command_output(command);
}

// The files that a YAML 1.1 reader (the machine's Python yaml module) cannot read.
std::string yaml_read_failures(const std::vector<fs::path>& files) {
    return python_read_failures("yaml", "yaml.safe_load(open(path, encoding='utf-8'))", files);
}

// The files that are not UTF-8, with where the decoder stopped.
std::string utf8_read_failures(const std::vector<fs::path>& files) {
    return python_read_failures("", "open(path, 'rb').read().decode('utf-8')", files);
}

// The first escape sequence of `text` that is not one of the program's colours or its line erase, with
// what follows it; empty when every one is whole.
std::string broken_colour(const std::string& text) {
    for (auto at = text.find('\x1b'); at != std::string::npos; at = text.find('\x1b', at + 1)) {
        bool known = false;
        for (const std::string sequence : {"\x1b[42m", "\x1b[43m", "\x1b[41m", "\x1b[0m", "\x1b[K"})
            known = known || text.compare(at, sequence.size(), sequence) == 0;
        if (!known) return text.substr(at, 20);
    }
    return "";
}

// The program in `host`, against the mock BMC started there.
RunResult run_in(SimulatedHost& host, MockBmcInHost& bmc, const std::string& options,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(60000),
                 const std::string& password = "mock-password") {
    RunOptions run_options;
    run_options.timeout = timeout;
    return host.run_shell(bmc.start_script() + "\"$KORA_BINARY\" --dpu-bmc 127.0.0.1 --bmc-password " +
                              shell_quoted(password) + " " + options,
                          run_options);
}

class RedfishModeTest : public SimulatedHostTest {
  protected:
    RunResult run_against(MockBmcInHost& bmc, const std::string& options,
                          std::chrono::milliseconds timeout = std::chrono::milliseconds(60000),
                          const std::string& password = "mock-password") {
        return run_in(host, bmc, options, timeout, password);
    }
};

TEST_F(RedfishModeTest, InventoryShowsTheRunningFirmwareAndWritesItsDocument) {
    MockBmcInHost bmc(host, {{"identity", {{"AssetTag", "PSID-77"}, {"SerialNumber", "SN-77"}}}});
    const auto shown = run_against(bmc, "--show-running-fw");
    ASSERT_TRUE(shown.exited_with(0)) << shown;
    EXPECT_NE(shown.out.find("Current Firmware Information:"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("Device: 127.0.0.1 (Mode: DPU, Type: VT4)"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("VT4-26.04-3"), std::string::npos);
    const auto docs = files_named(host, "running_firmware_127_0_0_1_");
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_NE(docs[0].find("Devices:\n- SN-77\n"), std::string::npos) << docs[0];
    EXPECT_NE(docs[0].find("Pending_versions: false"), std::string::npos) << docs[0];
    EXPECT_EQ(files_named(host, "BMC_127_0_0_1_redfish_discovery_").size(), 1u);
    EXPECT_TRUE(bmc.requests("POST").empty());
    expect_no_secret(host, shown);
}

TEST_F(RedfishModeTest, RefusedCredentialsStopTheRunBeforeAnyWrite) {
    MockBmcInHost bmc(host);
    for (const std::string& mode : std::vector<std::string>{"--show-running-fw", "--pldm " + kBundle}) {
        const auto result = run_against(bmc, mode, std::chrono::milliseconds(60000), "wrong-secret");
        ASSERT_TRUE(result.exited_with(1)) << result;
        EXPECT_NE(
            result.out.find("\nERROR: authentication failed for 127.0.0.1: invalid BMC username or password. "
                            "Check --bmc-user / --bmc-password.\n"),
            std::string::npos)
            << result.out;
        EXPECT_EQ(result.out.find("about to undergo"), std::string::npos);
    }
    EXPECT_TRUE(bmc.requests("POST").empty());
    EXPECT_FALSE(fs::exists(host.lock_file()));
    const std::string all = run_dir_text(host);
    EXPECT_EQ(all.find("wrong-secret"), std::string::npos);
}

TEST_F(RedfishModeTest, BmcHostMustBeAHostNameOrAddress) {
    for (const std::string bad : {"''", "'10.0.0.1/x'", "'bmc;rm'", "'[::1'", "'fe80::1'", "'a..b'"}) {
        const auto result =
            host.run_shell("\"$KORA_BINARY\" --dpu-bmc " + bad + " --bmc-password x --show-running-fw");
        EXPECT_TRUE(result.exited_with(2)) << bad << result;
        EXPECT_NE((result.out + result.err).find("--dpu-bmc must be a host name"), std::string::npos)
            << result;
    }
}

// The run's secrets are known before the option checks run, so a check that quotes a value with
// credentials in it shows them masked.
TEST_F(RedfishModeTest, AnOptionCheckThatQuotesCredentialsShowsThemMasked) {
    struct Case {
        std::string options;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"--dpu-bmc 127.0.0.1 --iso ftp://op:url-secret@127.0.0.1/os.iso",
         "error: --iso file not found: 'ftp://***@127.0.0.1/os.iso'\n"},
        {"--dpu-bmc op:url-secret@127.0.0.1",
         "error: --dpu-bmc must be a host name, an IPv4 address or a bracketed IPv6 address: "
         "'***@127.0.0.1'\n"},
        {"--dpu-bmc https://op:url-secret@127.0.0.1",
         "error: --dpu-bmc must be a host name, an IPv4 address or a bracketed IPv6 address: "
         "'https://***@127.0.0.1'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const auto result =
            host.run_shell("\"$KORA_BINARY\" --bmc-password mock-password --show-running-fw " + c.options);
        EXPECT_TRUE(result.exited_with(2)) << result;
        EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
        EXPECT_EQ((result.out + result.err).find("url-secret"), std::string::npos) << result;
    }
}

TEST_F(RedfishModeTest, NothingToDoWithoutAnOperation) {
    MockBmcInHost bmc(host);
    const auto result = run_against(bmc, "");
    ASSERT_TRUE(result.exited_with(2)) << result;
    EXPECT_NE(result.out.find("ERROR: nothing to do."), std::string::npos);
    EXPECT_TRUE(bmc.requests().empty());
}

TEST_F(RedfishModeTest, PldmStagingOutcomes) {
    struct Case {
        const char* name;
        nlohmann::json scenario;
        std::string options;
        int status;
        std::string summary_line;
        std::size_t pushes;
    };
    const nlohmann::json failed_task = {
        {"final",
         {{"TaskState", "Exception"},
          {"TaskStatus", "Critical"},
          {"Messages", {{{"MessageId", "Update.1.0.VerificationFailed"}, {"Message", "bad signature"}}}}}}};
    const std::vector<Case> cases = {
        {"staged", {{"pldm", staged_effects()}}, "", 0, "[V] Successfully staged: 1", 1},
        {"current",
         {{"firmware_inventory", current_inventory()}},
         "",
         0,
         "[-] Already current (nothing to stage): 1",
         0},
        {"forced",
         {{"firmware_inventory", current_inventory()}, {"pldm", staged_effects()}},
         "--pldm-force",
         0,
         "[V] Successfully staged: 1",
         1},
        {"task fails", {{"task", failed_task}}, "", 1, "[X] Failed: 1", 1},
        {"push refused",
         {{"faults", {{{"method", "POST"}, {"path_regex", "update-multipart"}, {"status", 400}}}}},
         "",
         1,
         "[X] Failed: 1",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedHost fresh;
        MockBmcInHost bmc(fresh, c.scenario);
        const auto result = fresh.run_shell(bmc.start_script() +
                                            "\"$KORA_BINARY\" --dpu-bmc 127.0.0.1 --bmc-password "
                                            "mock-password --pldm " +
                                            kBundle + " " + c.options);
        EXPECT_TRUE(result.exited_with(c.status)) << result;
        EXPECT_NE(result.out.find(c.summary_line), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("about to undergo PLDM staging"), std::string::npos);
        EXPECT_NE(result.out.find("NOTE: a staged PLDM bundle activates only after a full card power cycle"),
                  std::string::npos);
        EXPECT_EQ(bmc.requests("POST", "/redfish/v1/UpdateService/update-multipart").size(), c.pushes);
        std::vector<std::string> docs;
        for (const auto& dir : fresh.log_dirs())
            for (const auto& entry : fs::directory_iterator(dir))
                if (entry.path().filename().string().starts_with("pldm_upgrade_results_127_0_0_1_"))
                    docs.push_back(read_all(entry.path()));
        ASSERT_EQ(docs.size(), 1u);
        if (std::string(c.name) == "current") {
            EXPECT_NE(docs[0].find("    total: 1\n    staged: 0\n    failed: 0\n"), std::string::npos)
                << docs[0];
            EXPECT_NE(docs[0].find("Status: skipped"), std::string::npos) << docs[0];
        }
        if (c.status == 1) {
            EXPECT_NE(docs[0].find("Failed_Devices:\n    "), std::string::npos) << docs[0];
        }
        expect_no_secret(fresh, result);
    }
}

// A password that is also a word of the BMC's paths, or a digit of its replies: the replies are used as they
// came, so the run asks for the resources the BMC named and works as with any other password.
TEST_F(RedfishModeTest, APasswordThatIsAlsoAWordOfTheRepliesWorksAsAnyOther) {
    struct Case {
        const char* name;
        std::string password;
        std::string options;
        std::string line;
    };
    const std::string staging = "--pldm " + kBundle;
    // The terminal scrubs the password wherever it stands, so the lines looked for hold neither.
    const std::vector<Case> cases = {
        {"path word, inventory", "BMC", "--show-running-fw", "Current Firmware Information:"},
        {"path word, staging", "BMC", staging, "[V] Successfully staged: "},
        {"one digit, inventory", "1", "--show-running-fw", "Current Firmware Information:"},
        {"one digit, staging", "1", staging, "[V] Successfully staged: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedHost fresh;
        MockBmcInHost bmc(fresh, {{"password", c.password}, {"pldm", staged_effects()}});
        const auto result = run_in(fresh, bmc, c.options, std::chrono::milliseconds(60000), c.password);
        EXPECT_TRUE(result.exited_with(0)) << result;
        EXPECT_NE(result.out.find(c.line), std::string::npos) << result.out;
        EXPECT_FALSE(bmc.requests("GET", "/redfish/v1/Managers/BMC").empty());
        for (const auto& request : bmc.requests())
            EXPECT_FALSE(request["status"].is_number() && request["status"].get<int>() >= 400)
                << request.dump();
    }
}

// A BMC that quotes every refused request back, its Authorization header, the credentials it carries and
// the body included, in each out-of-band mode: the run reports the failure and keeps the quote, never the
// credentials. A password with a tab and an ESC is found neither as it is nor spelled out.
TEST_F(RedfishModeTest, ABmcThatEchoesTheCredentialsLeavesThemNowhere) {
    struct Case {
        const char* name;
        std::string options;
        nlohmann::json refused;
        std::string password = "mock-password";
        std::vector<std::string> secrets = kSecrets;
    };
    const std::string controls = "tab\there\x1b[0m";
    const Case with_controls{"inventory, a password with a tab and an ESC",
                             "--show-running-fw",
                             {{"path", "/redfish/v1/Managers"}, {"status", 400}},
                             controls,
                             {controls, "tab\\there\\x1b[0m", "tab\\there\\u001b[0m",
                              "YWRtaW46dGFiCWhlcmUbWzBt" /* admin: + the password */}};
    const std::vector<Case> cases = {
        {"inventory", "--show-running-fw", {{"path", "/redfish/v1/Managers"}, {"status", 400}}},
        {"PLDM staging",
         "--pldm " + kBundle,
         {{"method", "POST"}, {"path_regex", "update-multipart"}, {"status", 400}}},
        {"local ISO",
         "--iso /tmp/images/os.iso",
         {{"method", "POST"}, {"path_regex", "SimpleUpdate"}, {"status", 400}}},
        {"remote ISO",
         "--iso https://op:url-secret@127.0.0.1/images/os.iso",
         {{"method", "POST"}, {"path_regex", "InsertMedia"}, {"status", 400}}},
        with_controls,
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedHost fresh;
        fresh.write_file("/tmp/images/os.iso", std::string(1 << 16, 'x'));
        MockBmcInHost bmc(fresh,
                          {{"echo_request", true},
                           {"password", c.password},
                           {"faults", {c.refused}},
                           {"remote_images", {{"/images/os.iso", {{"status", 200}, {"length", 4096}}}}}});
        const auto result = run_in(fresh, bmc, c.options, std::chrono::milliseconds(120000), c.password);
        EXPECT_TRUE(result.exited_with(1)) << result;
        // The quote did arrive, scrubbed.
        EXPECT_NE(
            run_dir_text(fresh).find("Authorization: ***REDACTED***; credentials: admin:***REDACTED***"),
            std::string::npos);
        EXPECT_NE(result.out.find("credentials: admin:***REDACTED***"), std::string::npos) << result.out;
        expect_no_secret(fresh, result, c.secrets);
    }
}

// A password that is a digit or a letter of what the run writes: every value is scrubbed before it is
// serialised, so each YAML document (and its exported copy) still reads as YAML and each line of the
// request trace as JSON, and a count that holds the password is the mask, not the password.
TEST_F(RedfishModeTest, ADigitOrALetterAsPasswordLeavesEveryDocumentAndTraceLineReadable) {
    for (const std::string password : {"1", "e"}) {
        SCOPED_TRACE(password);
        SimulatedHost fresh;
        fresh.write_file("/tmp/export/.keep", "");
        MockBmcInHost bmc(fresh, {{"password", password}, {"pldm", staged_effects()}});
        const auto result = run_in(fresh, bmc, "--pldm " + kBundle + " --export-yaml /tmp/export",
                                   std::chrono::milliseconds(60000), password);
        ASSERT_TRUE(result.exited_with(0)) << result;

        std::vector<fs::path> documents = files_with_extension(fresh.log_dirs(), ".yaml");
        const auto exported = files_with_extension({fresh.path_of("/tmp/export")}, ".yaml");
        EXPECT_EQ(exported.size(), 1u);
        documents.insert(documents.end(), exported.begin(), exported.end());
        ASSERT_EQ(documents.size(), 2u) << "the PLDM results and their exported copy";
        EXPECT_EQ(yaml_read_failures(documents), "");

        const auto traces = files_with_extension(fresh.log_dirs(), ".jsonl");
        ASSERT_FALSE(traces.empty());
        std::size_t lines = 0;
        for (const auto& trace : traces) {
            std::istringstream text(read_all(trace));
            for (std::string line; std::getline(text, line); ++lines)
                EXPECT_FALSE(nlohmann::json::parse(line, nullptr, false).is_discarded()) << line;
        }
        EXPECT_GT(lines, 10u);
        if (password == "1") {
            const auto results = files_named(fresh, "pldm_upgrade_results_127_0_0_1_");
            ASSERT_EQ(results.size(), 1u);
            EXPECT_NE(results[0].find("total: '***REDACTED***'"), std::string::npos) << results[0];
        }
    }
}

// A password with "@" is percent-encoded in the --iso address; a BMC that could not fetch the image names
// the address decoded. Neither form, nor the user information around it, reaches the terminal or a file.
TEST_F(RedfishModeTest, AnIsoPasswordIsKeptOutAsTypedAndAsTheBmcDecodedIt) {
    MockBmcInHost bmc(
        host,
        {{"faults",
          {{{"method", "POST"}, {"path_regex", "InsertMedia"}, {"status", 400}, {"quote_image", true}}}},
         {"remote_images", {{"/images/os.iso", {{"status", 200}, {"length", 4096}}}}}});
    const auto result = run_against(bmc, "--iso https://op:P%40ss-Pw55@127.0.0.1/images/os.iso",
                                    std::chrono::milliseconds(120000));
    EXPECT_TRUE(result.exited_with(1)) << result;
    const auto inserts =
        bmc.requests("POST", "/redfish/v1/Managers/BMC/VirtualMedia/IMAGE/Actions/VirtualMedia.InsertMedia");
    ASSERT_EQ(inserts.size(), 1u);
    EXPECT_NE(inserts[0]["body"].get<std::string>().find("op:P%40ss-Pw55@"), std::string::npos)
        << "the BMC is given the address as typed";
    EXPECT_NE(
        run_dir_text(host).find("While accessing the resource at 'https://***@127.0.0.1/images/os.iso'"),
        std::string::npos)
        << "the refusal is kept, masked";
    expect_no_secret(host, result, {"P@ss-Pw55", "P%40ss-Pw55", "P%40ss", "op:P@"});
}

// A BMC that names the --iso address normalised (a raw "@" as "%40", "%2f" as "%2F", "+" as "%2B") or
// decoded as a form ("+" as a blank): the password is in no output and no file, and the refusal is kept with
// the address masked.
TEST_F(RedfishModeTest, AnIsoPasswordTheBmcWritesBackReencodedIsKeptOut) {
    for (const std::string how : {"reencoded", "form_decoded"}) {
        SCOPED_TRACE(how);
        SimulatedHost fresh;
        MockBmcInHost bmc(
            fresh,
            {{"faults",
              {{{"method", "POST"}, {"path_regex", "InsertMedia"}, {"status", 400}, {"quote_image", how}}}},
             {"remote_images", {{"/images/os.iso", {{"status", 200}, {"length", 4096}}}}}});
        const auto result =
            run_in(fresh, bmc, "--iso " + shell_quoted("https://op:P@ss+w0rd%2fx@127.0.0.1/images/os.iso"),
                   std::chrono::milliseconds(120000));
        EXPECT_TRUE(result.exited_with(1)) << result;
        EXPECT_NE(
            run_dir_text(fresh).find("While accessing the resource at 'https://***@127.0.0.1/images/os.iso'"),
            std::string::npos)
            << "the refusal is kept, masked";
        expect_no_secret(fresh, result, {"w0rd", "op:P"});
    }
}

// A BMC that echoes a password outside ASCII in a form the program cannot decode as sent, each UTF-8 byte as
// a lone surrogate escape or each character as one byte of a single-byte encoding: in a JSON reply the
// program reads the echo with U+FFFD in place of those characters, a text reply it keeps as sent; either is
// masked like the password itself, on the terminal, in the run log, the request trace, the event log and the
// result document.
TEST_F(RedfishModeTest, APasswordOutsideAsciiEchoedInAnotherEncodingIsKeptOut) {
    const std::string password = "h\u20acllo-W\u00f6rld";
    struct Mode {
        const char* name;
        std::string options;
        nlohmann::json refused;
        bool json = true;  // a JSON reply, whose message the summary shows
    };
    const std::vector<Mode> modes = {
        {"inventory", "--show-running-fw", {{"path", "/redfish/v1/Managers"}, {"status", 400}}},
        {"PLDM staging",
         "--pldm " + kBundle,
         {{"method", "POST"}, {"path_regex", "update-multipart"}, {"status", 400}}},
        {"inventory, a text reply",
         "--show-running-fw",
         {{"path", "/redfish/v1/Managers"}, {"status", 400}, {"text", "<html>refused</html>"}},
         false},
    };
    for (const std::string encoding : {"lone_surrogates", "single_byte"}) {
        for (const auto& mode : modes) {
            SCOPED_TRACE(encoding + ", " + mode.name);
            SimulatedHost fresh;
            MockBmcInHost bmc(
                fresh, {{"echo_request", encoding}, {"password", password}, {"faults", {mode.refused}}});
            const auto result = run_in(fresh, bmc, mode.options, std::chrono::milliseconds(120000), password);
            EXPECT_TRUE(result.exited_with(1)) << result;
            if (mode.json) {
                EXPECT_NE(result.out.find("credentials: admin:***REDACTED***"), std::string::npos)
                    << result.out;
            }
            EXPECT_NE(run_dir_text(fresh).find("credentials: admin:***REDACTED***"), std::string::npos);
            expect_no_secret(fresh, result, {"llo-W", password});
        }
    }
}

// A password outside ASCII is also looked for in its one-byte reading ("\xE9" for "é"), a byte that starts or
// ends many an ordinary character: "退" is E9 80 80. A text that holds such a character is shown and written
// as the BMC sent it, so every document is written and every file stays UTF-8; the password itself, whole,
// is still masked. Beside them the common path: an ASCII password and the same text.
TEST_F(RedfishModeTest, AMaskNeverCutsACharacterOfWhatTheBmcSent) {
    struct Case {
        const char* name;
        std::string password;
        std::string sent;
        std::string shown;
    };
    const std::string cjk = "VT4-Kq-7\u9000x";
    const std::vector<Case> cases = {
        {"the password's one-byte reading starts a character", "Kq-7\u00e9", cjk, cjk},
        {"an ASCII password", "mock-password", cjk, cjk},
        {"the password itself", "Kq-7\u00e9", "VT4-Kq-7\u00e9x", "VT4-***REDACTED***x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedHost fresh;
        fresh.write_file("/tmp/export/.keep", "");
        MockBmcInHost bmc(
            fresh,
            {{"password", c.password},
             {"bmc_firmware_version", c.sent},
             {"identity",
              {{"AssetTag", "VTR0000004411"}, {"PartNumber", "VT4-2P200-A1"}, {"SerialNumber", c.sent}}}});
        const auto result = run_in(fresh, bmc, "--show-running-fw --export-yaml /tmp/export",
                                   std::chrono::milliseconds(60000), c.password);
        ASSERT_TRUE(result.exited_with(0)) << result;
        EXPECT_EQ(result.out.find("could not write YAML"), std::string::npos) << result.out;

        // The inventory table, on the terminal and in the run log, and the discovery log's serial number and
        // BMC firmware version.
        EXPECT_NE(result.out.find("│ " + c.shown + " "), std::string::npos) << result.out;
        const auto run_logs = files_named(fresh, "VT_Upgrade.log");
        ASSERT_EQ(run_logs.size(), 1u);
        EXPECT_NE(run_logs[0].find("│ " + c.shown + " "), std::string::npos) << run_logs[0];
        const auto discovery = files_named(fresh, "BMC_127_0_0_1_redfish_discovery_");
        ASSERT_EQ(discovery.size(), 1u);
        EXPECT_NE(discovery[0].find("Serial Number : " + c.shown + "\n"), std::string::npos) << discovery[0];
        EXPECT_NE(discovery[0].find("FirmwareVersion : " + c.shown + "\n"), std::string::npos)
            << discovery[0];
        for (const std::string broken : {"\ufffd", "\\x", "\\u"})
            EXPECT_EQ(result.out.find(broken), std::string::npos) << broken << "\n" << result.out;

        std::vector<fs::path> documents = files_with_extension(fresh.log_dirs(), ".yaml");
        const auto exported = files_with_extension({fresh.path_of("/tmp/export")}, ".yaml");
        ASSERT_EQ(exported.size(), 1u) << result.out;
        documents.insert(documents.end(), exported.begin(), exported.end());
        ASSERT_EQ(documents.size(), 2u) << "the running firmware and its exported copy";
        EXPECT_EQ(yaml_read_failures(documents), "");
        for (const auto& document : documents)
            EXPECT_NE(read_all(document).find("- " + c.shown + "\n"), std::string::npos)
                << read_all(document);

        // Every file of the run, and the terminal.
        fresh.write_file("/tmp/terminal.txt", result.out + result.err);
        std::vector<fs::path> files = {fresh.path_of("/tmp/terminal.txt")};
        for (const auto& dir : fresh.log_dirs())
            for (const auto& entry : fs::recursive_directory_iterator(dir))
                if (entry.is_regular_file()) files.push_back(entry.path());
        EXPECT_EQ(utf8_read_failures(files), "");
    }
}

// An InsertMedia refusal is classified and read as the BMC sent it, whatever the --iso password: one that is
// a word of the MessageId leaves the refusal classified, a one-letter one leaves the body JSON and the BMC's
// Resolution the summary. The start-up table is masked cell by cell, so its rows stay in their frame.
TEST_F(RedfishModeTest, ARefusalIsReadAsTheBmcSentItWhateverTheIsoPassword) {
    struct Case {
        const char* name;
        std::string password;
        nlohmann::json body;
        std::string line;
    };
    const auto refusal = [](const std::string& id, const nlohmann::json& entry) {
        nlohmann::json info = entry;
        info["MessageId"] = id;
        return nlohmann::json{
            {"error", {{"code", id}, {"message", "refused"}, {"@Message.ExtendedInfo", {info}}}}};
    };
    const std::vector<Case> cases = {
        {"an ordinary password", "url-secret",
         refusal("Base.1.0.GeneralError", {{"Resolution", "Try a valid URI."}, {"Retryable", true}}),
         "Try a valid URI."},
        {"a word of the MessageId", "Event",
         refusal("ResourceEvent.1.0.ResourceErrorsDetected", {{"Message", "image too large"}}),
         "InsertMedia failed: [Resource"},
        {"one letter of a JSON literal", "e",
         refusal("Base.1.0.GeneralError", {{"Resolution", "Try a valid URI."}, {"Retryable", true}}),
         "Try a valid URI."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedHost fresh;
        MockBmcInHost bmc(
            fresh,
            {{"faults",
              {{{"method", "POST"}, {"path_regex", "InsertMedia"}, {"status", 400}, {"json", c.body}}}},
             {"remote_images", {{"/images/os.iso", {{"status", 200}, {"length", 4096}}}}}});
        const auto result = run_in(fresh, bmc, "--iso https://op:" + c.password + "@127.0.0.1/images/os.iso",
                                   std::chrono::milliseconds(120000));
        EXPECT_TRUE(result.exited_with(1)) << result;
        EXPECT_NE(result.out.find(c.line), std::string::npos) << result.out;
        const auto events = files_named(fresh, "BMC_127_0_0_1_iso_install_");
        ASSERT_EQ(events.size(), 1u);
        EXPECT_NE(events[0].find(c.line), std::string::npos) << events[0];
        // The start-up table: its border and its row are as wide as each other.
        std::istringstream lines(result.out);
        std::vector<std::size_t> widths;
        for (std::string line; std::getline(lines, line) && widths.size() < 3;) {
            if (line.empty()) continue;
            std::size_t points = 0;
            for (const unsigned char byte : line) points += (byte & 0xc0) != 0x80;
            widths.push_back(points);
        }
        ASSERT_EQ(widths.size(), 3u) << result.out;
        EXPECT_EQ(widths[1], widths[0]) << result.out;
        EXPECT_EQ(widths[2], widths[0]) << result.out;
    }
}

// A push reply whose "@odata.id" holds a lone surrogate escape reads as U+FFFD there: the task is the one
// the reply's Location names, and the staging the BMC accepted is reported staged.
TEST_F(RedfishModeTest, APushReplyWhoseIdHoldsALoneSurrogateIsFollowedByItsLocation) {
    MockBmcInHost bmc(host, {{"push", {{"status", 202}, {"handle", "both"}, {"odata_id", "{path}LONE"}}},
                             {"raw_bytes", {{"LONE", "\\udc00"}}},
                             {"pldm", staged_effects()}});
    const auto result = run_against(bmc, "--pldm " + kBundle);
    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_NE(result.out.find("[V] Successfully staged: 1"), std::string::npos) << result.out;
    std::size_t polls = 0;
    for (const auto& request : bmc.requests("GET")) {
        if (!request.value("path", "").starts_with("/redfish/v1/TaskService/Tasks/")) continue;
        ++polls;
        EXPECT_LT(request["status"].get<int>(), 400) << request.dump();
    }
    EXPECT_GT(polls, 0u);
}

// A password that is a digit of the colour reset or a letter of the mask: each text is scrubbed once, before
// the program colours or lays it out, so the terminal's colour sequences stay whole and no mask holds
// another.
TEST_F(RedfishModeTest, APasswordInTheColoursOrTheMaskLeavesBothWhole) {
    for (const std::string password : {"0", "E"}) {
        SCOPED_TRACE(password);
        SimulatedHost fresh;
        MockBmcInHost bmc(fresh, {{"password", password}, {"pldm", staged_effects()}});
        const auto result =
            run_in(fresh, bmc, "--pldm " + kBundle, std::chrono::milliseconds(60000), password);
        ASSERT_TRUE(result.exited_with(0)) << result;
        std::string run_log;
        for (const auto& dir : fresh.log_dirs()) run_log += read_all(dir / "VT_Upgrade.log");
        for (const std::string& copy : {result.out, run_log}) {
            EXPECT_NE(copy.find("\x1b[0m"), std::string::npos) << "the tables are coloured";
            EXPECT_EQ(broken_colour(copy), "") << copy;
            std::string unmasked = copy;
            const std::string mask = "***REDACTED***";
            for (auto at = unmasked.find(mask); at != std::string::npos; at = unmasked.find(mask))
                unmasked.erase(at, mask.size());
            EXPECT_EQ(unmasked.find("***"), std::string::npos) << "a mask holds another: " << copy;
        }
    }
}

// A BMC that writes Latin-1 into a description or a task message, or whose encoder wrote bytes it could
// not decode as lone UTF-16 surrogate escapes: each such byte or escape reads as U+FFFD, and the rest of
// the reply is used as from any other BMC.
TEST_F(RedfishModeTest, TextThePeerCouldNotEncodeLeavesTheReplyReadable) {
    struct Case {
        const char* name;
        nlohmann::json raw_bytes;
        std::string options;
        std::vector<std::string> lines;
        int status = 0;
        nlohmann::json faults = nlohmann::json::array();
    };
    const std::string staging = "--pldm " + kBundle;
    const nlohmann::json in_task_messages = {{"successfully updated", "successfully updated (\u00e9)"}};
    const nlohmann::json in_manager = {{"Contoso BMC", "Contr\u00f4le BMC"}};
    const nlohmann::json in_system = {{"represents the SoC", "repr\u00f4sents the SoC"}};
    // Sent as they stand: a backslash, "u" and four hexadecimal digits inside the JSON text.
    const nlohmann::json lone_surrogate_in_task = {{"successfully updated", "successfully updated \\udc00"}};
    const nlohmann::json lone_surrogate_in_manager = {{"Contoso BMC", "Contoso \\ud83d BMC"}};
    const std::vector<std::string> identity = {"VTR0000004411", "VT4-2P200-A1", "VT4SN0001234"};
    const std::vector<Case> cases = {
        {"0xE9 in the staging task's messages", in_task_messages, staging, {"[V] Successfully staged: 1"}},
        {"0xF4 in the manager's Description, inventory", in_manager, "--show-running-fw", {"VT4-26.04-3"}},
        {"0xF4 in the manager's Description, staging", in_manager, staging, {"[V] Successfully staged: 1"}},
        // Read, the manager names its firmware; the install is then cut short where media go in.
        {"0xF4 in the manager's Description, ISO install",
         in_manager,
         "--iso https://127.0.0.1/images/os.iso",
         {"connected \u2014 BMC FW VT4-26.04-3"},
         1,
         {{{"method", "POST"}, {"path_regex", "InsertMedia"}, {"status", 400}}}},
        {"0xF4 in the system's Description", in_system, "--show-running-fw", identity},
        {"a lone surrogate in the staging task's messages",
         lone_surrogate_in_task,
         staging,
         {"[V] Successfully staged: 1"}},
        {"a lone surrogate in the manager's Description, inventory",
         lone_surrogate_in_manager,
         "--show-running-fw",
         {"VT4-26.04-3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedHost fresh;
        MockBmcInHost bmc(fresh,
                          {{"raw_bytes", c.raw_bytes},
                           {"faults", c.faults},
                           {"pldm", staged_effects()},
                           {"remote_images", {{"/images/os.iso", {{"status", 200}, {"length", 4096}}}}}});
        const auto result = run_in(fresh, bmc, c.options, std::chrono::milliseconds(120000));
        EXPECT_TRUE(result.exited_with(c.status)) << result;
        EXPECT_EQ(result.out.find("not JSON"), std::string::npos) << result.out;
        for (const auto& line : c.lines)
            EXPECT_NE(result.out.find(line), std::string::npos) << line << result.out;
        if (c.raw_bytes == in_system) {
            const auto docs = files_named(fresh, "running_firmware_127_0_0_1_");
            ASSERT_EQ(docs.size(), 1u);
            for (const auto& value : identity) EXPECT_NE(docs[0].find(value), std::string::npos) << docs[0];
        }
    }
}

// libcurl would follow these by default and send every request to the dead proxy.
TEST_F(RedfishModeTest, ProxiesOfTheEnvironmentAreNotUsed) {
    MockBmcInHost bmc(host);
    const std::string run =
        "\"$KORA_BINARY\" --dpu-bmc 127.0.0.1 --bmc-password mock-password --show-running-fw\n";
    const auto direct = host.run_shell(bmc.start_script() + run);
    ASSERT_TRUE(direct.exited_with(0)) << direct;
    const std::size_t requests = bmc.requests().size();
    ASSERT_GT(requests, 0u);
    const std::string proxy = "http://127.0.0.1:9";
    const auto proxied =
        host.run_shell(bmc.start_script() + "export https_proxy=" + proxy + " HTTPS_PROXY=" + proxy +
                       " ALL_PROXY=" + proxy + " http_proxy=" + proxy + "\n" + run);
    ASSERT_TRUE(proxied.exited_with(0)) << proxied;
    EXPECT_EQ(bmc.requests().size(), 2 * requests);
}

// A BMC whose reply at one step has the wrong shape: the step fails as a Redfish failure, so the record,
// the event log and the results document all name the reply and what was wrong with it.
TEST_F(RedfishModeTest, AReplyOfTheWrongShapeFailsItsStepAndNamesTheReply) {
    struct Case {
        const char* step;
        nlohmann::json fault;
        std::string options;
        const char* flow;  // the event log's and the document's name
        std::string error;
    };
    const auto wrong = [](const std::string& path, const nlohmann::json& body, int skip = 0) {
        return nlohmann::json{
            {"method", "GET"}, {"path", path}, {"skip", skip}, {"status", 200}, {"json", body}};
    };
    const std::string remote = "--iso https://127.0.0.1/images/os.iso";
    const std::string local = "--iso /tmp/images/os.iso";
    const std::string pldm = "--pldm " + kBundle;
    const std::string system = "/redfish/v1/Systems/Card1-SoC";
    const std::string slot = "/redfish/v1/Managers/BMC/VirtualMedia/IMAGE";
    const std::string inventory = "/redfish/v1/UpdateService/FirmwareInventory";
    const nlohmann::json task = {{"method", "GET"},
                                 {"path_regex", "^/redfish/v1/TaskService/Tasks/"},
                                 {"status", 200},
                                 {"json", "Running"}};
    const std::vector<Case> cases = {
        {"stale media check", wrong(slot, {"IMAGE"}), remote, "iso",
         "GET https://127.0.0.1" + slot + ": the reply is a list, not a JSON map"},
        {"image upload task", task, local, "iso", ": the reply is a text, not a JSON map"},
        {"media confirmation", wrong(slot, 7, 1), remote, "iso",
         "GET https://127.0.0.1" + slot + ": the reply is a number, not a JSON map"},
        {"boot progress", wrong(system, {{"BootProgress", "OSRunning"}}), remote, "iso",
         "GET https://127.0.0.1" + system + ": \"BootProgress\" is a text, not a JSON map"},
        {"post codes", wrong(system + "/LogServices/PostCodes/Entries", {{"Members", "B1-0"}}), remote, "iso",
         "GET https://127.0.0.1" + system +
             "/LogServices/PostCodes/Entries: \"Members\" is a text, not a list"},
        {"post code entry", wrong(system + "/LogServices/PostCodes/Entries", {{"Members", {"B1-0"}}}), remote,
         "iso", ": a \"Members\" entry is a text, not a JSON map"},
        {"staging task", task, pldm, "pldm", ": the reply is a text, not a JSON map"},
        {"staging verdict", wrong(inventory, {{"Members", {{"@odata.id", "x"}}}}, 2), pldm, "pldm",
         "GET https://127.0.0.1" + inventory + ": \"Members\" is a map, not a list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        SimulatedHost fresh;
        fresh.write_file("/tmp/images/os.iso", std::string(1 << 20, 'x'));
        MockBmcInHost bmc(fresh,
                          {{"faults", {c.fault}},
                           {"remote_images", {{"/images/os.iso", {{"status", 200}, {"length", 4096}}}}}});
        const auto result = run_in(fresh, bmc, c.options, std::chrono::milliseconds(120000));
        EXPECT_TRUE(result.exited_with(1)) << result;
        EXPECT_NE(result.out.find(c.error), std::string::npos) << result.out;
        EXPECT_EQ((result.out + result.err).find("unexpected error"), std::string::npos) << result;
        const std::string flow = c.flow;
        const auto events = files_named(
            fresh, std::string("BMC_127_0_0_1_") + (flow == "iso" ? "iso_install_" : "pldm_staging_"));
        ASSERT_EQ(events.size(), 1u);
        EXPECT_NE(events[0].find("FAILED: "), std::string::npos) << events[0];
        EXPECT_NE(events[0].find(c.error), std::string::npos) << events[0];
        const auto docs = files_named(fresh, flow + "_upgrade_results_127_0_0_1_");
        ASSERT_EQ(docs.size(), 1u);
        EXPECT_NE(docs[0].find("Status: failed"), std::string::npos) << docs[0];
        EXPECT_NE(docs[0].find(c.error), std::string::npos) << docs[0];
        EXPECT_EQ(docs[0].find("unknown"), std::string::npos) << docs[0];
    }
}

// A handshake that fails ends the target's error with the remedy of its cause, and with no other one.
TEST_F(RedfishModeTest, ATlsFailureNamesTheRemedyOfItsCause) {
    using Ca = MockBmcInHost::Ca;
    const std::string ca_hint = "; the BMC's CA must be in the system trust store (see README)";
    const std::string name_hint = "; the BMC's certificate does not name the host given to --dpu-bmc";
    struct Case {
        const char* name;
        const char* tls;  // what the mock serves on port 443
        Ca ca;
        std::string end;  // the end of the target's error line
    };
    const std::vector<Case> cases = {
        {"untrusted issuer", "server", Ca::Untrusted, "unable to get local issuer certificate)" + ca_hint},
        {"another name", "other_name", Ca::Trusted,
         "no alternative certificate subject name matches target host name '127.0.0.1')" + name_hint},
        {"plain HTTP", "plain", Ca::Trusted, "wrong version number)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedHost fresh;
        MockBmcInHost bmc(fresh, {{"tls", c.tls}}, c.ca);
        const auto result = run_in(fresh, bmc, "--show-running-fw");
        EXPECT_TRUE(result.exited_with(1)) << result;
        EXPECT_NE(result.out.find("1. 127.0.0.1 - could not reach BMC (SSLError: "), std::string::npos)
            << result.out;
        EXPECT_NE(result.out.find(c.end + "\n"), std::string::npos) << result.out;
        for (const std::string& hint : {ca_hint, name_hint}) {
            if (c.end.find(hint) == std::string::npos) {
                EXPECT_EQ(result.out.find(hint), std::string::npos) << result.out;
            }
        }
    }
}

// The program under a wrapper that prints its peak resident memory as the last line "peak_kib=N" of
// standard error.
const std::string kPeakMemory =
    "python3 -c 'import resource, subprocess, sys; status = subprocess.call(sys.argv[1:]); "
    "print(\"peak_kib=%d\" % resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, file=sys.stderr); "
    "sys.exit(status)' ";

// The sanitizers keep freed buffers resident and shadow every byte: memory is measured without them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryIsMeasured = false;
#else
constexpr bool kMemoryIsMeasured = true;
#endif

long peak_kib(const RunResult& result) {
    const std::size_t at = result.err.rfind("peak_kib=");
    return at == std::string::npos ? -1 : std::stol(result.err.substr(at + 9));
}

RunResult run_measured(SimulatedHost& host, MockBmcInHost& bmc, const std::string& options) {
    return host.run_shell(bmc.start_script() + kPeakMemory +
                          "\"$KORA_BINARY\" --dpu-bmc 127.0.0.1 --bmc-password mock-password " + options);
}

// A BMC that answers one GET with 200 MiB, announced or of unknown length: the reply is refused once it
// would pass the limit, as a fault of the reply (no retry, not "could not reach BMC") that ends the run,
// and the program's peak memory grows by the limit at most, plus a few MiB.
TEST_F(RedfishModeTest, AReplyPastTheSizeLimitIsRefusedAndMemoryStaysFlat) {
    const std::string managers = "/redfish/v1/Managers";
    MockBmcInHost plain(host);
    const auto usual = run_measured(host, plain, "--show-running-fw");
    ASSERT_TRUE(usual.exited_with(0)) << usual;
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "of unknown length" : "announced");
        SimulatedHost fresh;
        MockBmcInHost bmc(fresh, {{"faults",
                                   {{{"method", "GET"},
                                     {"path", managers},
                                     {"status", 200},
                                     {"large_body", 200 << 20},
                                     {"chunked", chunked}}}}});
        const auto result = run_measured(fresh, bmc, "--show-running-fw");
        EXPECT_TRUE(result.exited_with(1)) << result;
        EXPECT_NE(result.out.find("GET https://127.0.0.1" + managers +
                                  ": the reply is longer than the limit of 32 MiB (33554432 bytes)\n"),
                  std::string::npos)
            << result.out;
        EXPECT_EQ(result.out.find("could not reach BMC"), std::string::npos) << result.out;
        EXPECT_EQ(bmc.requests("GET", managers).size(), 1u);
        if (kMemoryIsMeasured) {
            const long peak = peak_kib(result);
            ASSERT_GT(peak, 0) << result.err;
            ASSERT_GT(peak_kib(usual), 0) << usual.err;
            EXPECT_LT(peak - peak_kib(usual), 32 * 1024 + 4 * 1024)
                << "peak " << peak << " KiB, usually " << peak_kib(usual) << " KiB";
        }
    }
}

// The binary alone runs on a clock of its own (libfaketime), set to `start` and then moved by `set_clock`
// (bash lines, with the program's pid in $program); the mock keeps real time. A test of one long wait starts
// at the real time and moves the clock once the program waits in the step under test, so that no other
// time-out of the run (a connection's set-up, a TLS handshake, a reply) can fire on a busy machine.
RunResult run_then_set_clock(SimulatedHost& host, MockBmcInHost& bmc, const std::string& options,
                             const std::string& set_clock, const std::string& start = "+0") {
    const SteppedClock clock(host, start);
    RunOptions run_options;
    run_options.timeout = std::chrono::milliseconds(120000);
    return host.run_shell(bmc.start_script() + clock.program_env() +
                              "\"$KORA_BINARY\" --dpu-bmc 127.0.0.1 --bmc-password mock-password " + options +
                              " & program=$!\n" + set_clock + "wait $program\n",
                          run_options);
}

// An ISO install at its own timing: 5 s polls and the 120 s hold of OSRunning after the installer's reboot.
// The program's clock runs ten times faster than the mock's, which counts the polls through the boot, so
// the install passes as on a card in a tenth of the time; the two-minute time-outs of its requests and of
// its file server still leave a busy machine twelve seconds.
constexpr const char* kIsoClock = "+0 x10";

TEST_F(RedfishModeTest, LocalIsoInstallRunsToTheInstalledSystemAndEjects) {
    host.write_file("/tmp/images/os.iso", std::string(1 << 20, 'x'));
    MockBmcInHost bmc(
        host,
        {{"virtual_media", {{"initial", {{"IMAGE", {{"Inserted", true}, {"Image", "http://old/x.iso"}}}}}}}});
    const auto result = run_then_set_clock(host, bmc, "--iso /tmp/images/os.iso", "", kIsoClock);
    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_NE(result.out.find("[V] success (last BootProgress: OSRunning)"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("BMC OOB ISO INSTALL SUMMARY REPORT"), std::string::npos);
    const auto events = files_named(host, "BMC_127_0_0_1_iso_install_");
    ASSERT_EQ(events.size(), 1u);
    for (const char* line :
         {"auto-serving ISO at http://", "running pre-flight checks", "ArmReset posted",
          "BootProgress \u2192 ", "eject condition met; ejecting media", "status: success"})
        EXPECT_NE(events[0].find(line), std::string::npos) << line << "\n" << events[0];
    EXPECT_GE(bmc.requests("POST").size(), 4u);
    expect_no_secret(host, result);
}

// The same timing once the media is inserted: the ten-second HEAD of the address before it would leave a
// busy machine one second at the faster rate.
TEST_F(RedfishModeTest, RemoteIsoInstallMountsTheAddressWithoutAServer) {
    MockBmcInHost bmc(host, {{"remote_images", {{"/images/os.iso", {{"status", 200}, {"length", 4096}}}}}});
    const std::string faster_once_inserted =
        bmc.wait_for_request_script(
            "POST", "/redfish/v1/Managers/BMC/VirtualMedia/IMAGE/Actions/VirtualMedia.InsertMedia") +
        SteppedClock::speed_up_from_real_rate(10) + "\n";
    const auto result = run_then_set_clock(host, bmc, "--iso https://op:url-secret@127.0.0.1/images/os.iso",
                                           faster_once_inserted);
    ASSERT_TRUE(result.exited_with(0)) << result;
    const auto events = files_named(host, "BMC_127_0_0_1_iso_install_");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].find("auto-serving"), std::string::npos) << events[0];
    EXPECT_TRUE(bmc.requests("POST", "/redfish/v1/UpdateService/Actions/UpdateService.SimpleUpdate").empty());
    expect_no_secret(host, result);
}

TEST_F(RedfishModeTest, CtrlCDuringTheUploadLeavesNoServerAndNoLock) {
    host.write_file("/tmp/images/os.iso", std::string(1 << 20, 'x'));
    MockBmcInHost bmc(host, {{"simple_update", {{"rate", 50000}}}});
    RunOptions options;
    options.timeout = std::chrono::milliseconds(120000);
    const auto result = host.run_shell(
        bmc.start_script() +
            "\"$KORA_BINARY\" --dpu-bmc 127.0.0.1 --bmc-password mock-password --iso /tmp/images/os.iso "
            ">/tmp/run.out 2>&1 & run=$!\n" +
            bmc.wait_for_request_script("POST",
                                        "/redfish/v1/UpdateService/Actions/UpdateService.SimpleUpdate") +
            "kill -INT $run; wait $run; echo \"status=$?\"\n",
        options);
    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_NE(result.out.find("status=130\n"), std::string::npos)
        << result << host.read_file("/tmp/run.out").value_or("");
    EXPECT_FALSE(fs::exists(host.lock_file()));
    EXPECT_EQ(files_named(host, "BMC_127_0_0_1_iso_install_").size(), 1u);
}

// The hour-long budget is measured on the clock: moved past it once the task is polled, the wait ends at the
// next poll, whatever the number of polls so far. A reply in flight would see the leap as a stalled
// transfer, so the clock moves only just after a poll's reply was taken in (the newest line of the
// program's request trace), while the program pauses a second before its next poll.
TEST_F(RedfishModeTest, AStagingTaskThatNeverEndsFailsWithinItsBudget) {
    ASSERT_FALSE(SteppedClock::library().empty()) << "libfaketime is missing: run scripts/setup.sh";
    MockBmcInHost bmc(
        host, {{"task",
                {{"steps", {{{"TaskState", "Running"}, {"PercentComplete", 40}}}}, {"never_finish", true}}}});
    const std::string just_polled =
        "{ trace=$(ls -t /var/log/kora_installer_logs/*/BMC_*_logs/redfish_*.jsonl 2>/dev/null | head -n 1); "
        "[ -n \"$trace\" ] && tail -n 1 \"$trace\" | grep -qF "
        "'\"method\": \"GET\", \"request_id\": \"/redfish/v1/TaskService/Tasks/' && "
        "[ $(( $(date +%s%N) - $(date -r \"$trace\" +%s%N) )) -lt 400000000 ]; }";
    const auto started = std::chrono::steady_clock::now();
    const auto result =
        run_then_set_clock(host, bmc, "--pldm " + kBundle, SteppedClock::set_while(just_polled, "+4000"));
    ASSERT_TRUE(result.exited_with(1)) << result;
    EXPECT_NE(result.out.find("still 'Running'/'OK' at 40% after 3600s"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("[X] Failed: 1"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

// A BMC that accepts the connection and never answers: the client's read time-out ends the run with the
// target unreachable instead of a run that hangs. The clock runs a hundred times faster only once the
// request hangs (a new rate counts from the program's start, so the clock also leaps ahead then).
TEST_F(RedfishModeTest, ABmcThatNeverAnswersIsReportedUnreachable) {
    ASSERT_FALSE(SteppedClock::library().empty()) << "libfaketime is missing: run scripts/setup.sh";
    MockBmcInHost bmc(host, {{"faults", {{{"path", "/redfish/v1/Managers"}, {"hang", true}}}}});
    const auto result = run_then_set_clock(
        host, bmc, "--pldm " + kBundle,
        bmc.wait_for_request_script("GET", "/redfish/v1/Managers") + SteppedClock::set_to("+0 x100") + "\n");
    ASSERT_TRUE(result.exited_with(1)) << result;
    EXPECT_NE(result.out.find("The following target(s) could not be reached:\n      1. 127.0.0.1 - "),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("Operation too slow"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("about to undergo"), std::string::npos);
    EXPECT_TRUE(bmc.requests("POST").empty());
}

// A package path that names a directory passes the option checks (any entry exists) and fails the push.
TEST_F(RedfishModeTest, APackageThatIsADirectoryFailsNamingItsCauseOnce) {
    host.write_file("/tmp/pkgdir/keep", "x");
    MockBmcInHost bmc(host);
    const auto result = run_against(bmc, "--pldm /tmp/pkgdir");
    ASSERT_TRUE(result.exited_with(1)) << result;
    EXPECT_NE(result.out.find("[Errno 21] Is a directory: '/tmp/pkgdir'"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("Is a directory: '/tmp/pkgdir': "), std::string::npos) << result.out;
    EXPECT_TRUE(bmc.requests("POST", "/redfish/v1/UpdateService/update-multipart").empty());
}

}  // namespace
}  // namespace kora_installer::e2e
