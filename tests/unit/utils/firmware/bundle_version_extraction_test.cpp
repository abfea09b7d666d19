/*
 * Runs extract_firmware_versions_from_bundle against bundles built by a Python script and unpacked
 * by a fake cvx-mkvtb, then checks the return value, the printed warnings and the global
 * TARGET_FW_VERSIONS table. The fixture clears that shared table around each test, and its
 * teardown verifies that the working directory is unchanged and the private TMPDIR is empty. Tests
 * plant a STALE or KEEP entry beforehand to tell a refilled table from one left alone. The part
 * number cases at the end work on path strings and need no fixture.
 */
#include "kora_installer/utils/firmware/bundle_version_extraction.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "kora_installer/utils/core/commands.hpp"
#include "kora_installer/utils/core/temporary_directory.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "support/captured_stdout.hpp"
#include "support/fake_tools.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kora_installer::utils::firmware {
namespace {

namespace fs = std::filesystem;
using Entries = std::vector<std::pair<std::string, std::string>>;
using kora_installer::testing::ScopedEnv;

const fs::path FAKES_DIR = fs::path(KORA_SOURCE_DIR) / "tests" / "fakes";

// The BMC and CEC versions are rewritten on parsing, so tests expect VT-7.1-2 and 4.5_n02 from
// this text, not the values written here.
const char* FULL_INFO = R"({"Members": [
    {"Name": "VT3_BMC_FW", "Version": "7.1-2"},
    {"Name": "VT3_CEC_FW", "Version": "4.5"},
    {"Name": "VT3_NIC_FW", "Version": "32.41.1000"}]})";

// Copies the global table into a vector, so that comparisons also check the order of the entries.
Entries table_entries() {
    const TargetVersions versions = get_target_fw_versions();
    return Entries(versions.begin(), versions.end());
}

// Changes the process-wide working directory for one scope and goes back even when a fatal
// assertion returns early. Copying is deleted because each copy's destructor would change the
// directory again.
class ScopedWorkingDirectory {
  public:
    // old_ is initialised before the body runs, so it holds the directory from before the change.
    explicit ScopedWorkingDirectory(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~ScopedWorkingDirectory() { fs::current_path(old_); }
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

  private:
    fs::path old_;
};

// The cvx-mkvtb stand-in first on PATH, a private TMPDIR (so that a leftover extraction directory
// shows), and the tool's calls recorded as argument vectors.
class BundleExtraction : public ::testing::Test {
  protected:
    void SetUp() override {
        // TMPDIR already names this path since the members were constructed, but the directory
        // itself does not exist until here.
        fs::create_directory(tmp_);
        clear_target_fw_versions();
    }
    void TearDown() override {
        // Teardown runs before the fixture's members are destroyed, so work_ and everything below
        // it are still there to inspect.
        EXPECT_EQ(fs::current_path(), cwd_before_);
        EXPECT_TRUE(fs::is_empty(tmp_)) << "an extraction directory was left behind";
        clear_target_fw_versions();
    }

    // `args` are those of make_test_bundle.py after the output path.
    fs::path make_bundle(const fs::path& path, const std::vector<std::string>& args) const {
        fs::create_directories(path.parent_path());
        std::string command = core::shell_quote((FAKES_DIR / "make_test_bundle.py").string()) + " " +
                              core::shell_quote(path.string());
        // Each argument is quoted on its own because JSON text with blanks, quotes and braces has
        // to pass through a shell as one word.
        for (const auto& arg : args) {
            command += ' ';
            command += core::shell_quote(arg);
        }
        const auto result = core::run_command(command);
        // A fatal ASSERT cannot be used in a function that returns a value, so a failed build is
        // recorded here and the test goes on.
        EXPECT_EQ(result.status, 0) << result.output;
        return path;
    }
    // Builds a bundle from which all three components can be unpacked; the two version strings are
    // the ones the tests expect under SHARED_UEFI and SHARED_ATF.
    fs::path full_bundle(const fs::path& path) const {
        return make_bundle(
            path, {"--info", FULL_INFO, "--uefi-version", "4.9.1-12-gabc", "--atf-version", "v2.7-4.9.1"});
    }
    // Each log line is a JSON array holding the argument vector of one call. If the tool was not
    // run and there is no log, the stream fails at once and the list is empty.
    std::vector<std::vector<std::string>> tool_calls() const {
        std::vector<std::vector<std::string>> calls;
        std::ifstream in(calls_);
        for (std::string line; std::getline(in, line);) calls.push_back(nlohmann::json::parse(line));
        return calls;
    }

    // Declaration order matters: the paths and environment guards below are built from work_, and
    // reverse destruction ends the guards before the directory object goes.
    kora_installer::testing::TempDir work_;
    // Blanks and a quote, so that an unquoted temporary or dump path in a command line would break.
    fs::path tmp_ = work_.path() / "tmp dir's";
    fs::path calls_ = work_.path() / "cvx-mkvtb-calls";
    fs::path cwd_before_ = fs::current_path();
    ScopedEnv tmpdir_{"TMPDIR", tmp_.string()};
    // The fakes go in front of the inherited PATH, so the ordinary system tools remain reachable
    // behind them.
    ScopedEnv path_{"PATH", FAKES_DIR.string() + ":" + ::getenv("PATH")};
    ScopedEnv calls_log_{"FAKE_CVX_MKVTB_LOG", calls_.string()};
    kora_installer::testing::CapturedStdout out_;
};

TEST_F(BundleExtraction, MembersAndScrapedVersionsFromABundleWithAnAwkwardPath) {
    // The path carries both kinds of quotes, a command substitution, a semicolon, blanks and a
    // glob star. Comparing argv[4] with the original string below shows that no shell took it
    // apart.
    const fs::path bundle =
        full_bundle(work_.path() / "it's a \"bundle\" $(touch x); dir" / "vt-bundle 1.0 *.vtb");
    // The expected table lacks this entry, so a successful extraction must drop what an earlier
    // bundle left.
    TARGET_FW_VERSIONS.set("STALE", "1");

    EXPECT_TRUE(extract_firmware_versions_from_bundle(bundle.string()));

    EXPECT_EQ(table_entries(), (Entries{{"VT3_BMC_FW", "VT-7.1-2"},
                                        {"VT3_CEC_FW", "4.5_n02"},
                                        {"VT3_NIC_FW", "32.41.1000"},
                                        {"SHARED_UEFI", "4.9.1-12-gabc"},
                                        {"SHARED_ATF", "v2.7-4.9.1"}}));
    EXPECT_EQ(out_.text(), "");
    const auto calls = tool_calls();
    // One call for each component. The test does not depend on their order, which is why the names
    // are sorted before the comparison.
    ASSERT_EQ(calls.size(), 3u);
    std::vector<std::string> components;
    for (const auto& argv : calls) {
        // Fatal on failure, since the indexes up to 4 below would otherwise run past the end of a
        // shorter vector.
        ASSERT_EQ(argv.size(), 5u);
        EXPECT_EQ(argv[1], "-x");
        EXPECT_EQ(argv[2], "-n");
        EXPECT_EQ(argv[4], bundle.string());
        components.push_back(argv[3]);
    }
    std::sort(components.begin(), components.end());
    EXPECT_EQ(components, (std::vector<std::string>{"bl2-v0", "bl33-v0", "info-v0"}));
}

TEST_F(BundleExtraction, RelativePathNamesAFileInTheCallersDirectory) {
    const fs::path dir = work_.path() / "images";
    full_bundle(dir / "my bundle.vtb");
    {
        // The guard's scope closes before teardown, which compares the working directory with the
        // one at construction.
        ScopedWorkingDirectory inside(dir);
        EXPECT_TRUE(extract_firmware_versions_from_bundle("my bundle.vtb"));
        EXPECT_EQ(fs::current_path(), dir);
    }
    EXPECT_EQ(TARGET_FW_VERSIONS.get("SHARED_ATF"), "v2.7-4.9.1");
    ASSERT_FALSE(tool_calls().empty());
    // The tool is handed the absolute path, resolved against the caller's directory, so the name
    // stays valid if the tool is run from elsewhere.
    EXPECT_EQ(tool_calls()[0][4], (dir / "my bundle.vtb").string());
}

TEST_F(BundleExtraction, MissingImageTouchesNothing) {
    TARGET_FW_VERSIONS.set("KEEP", "1");
    const std::string missing = (work_.path() / "nothing.vtb").string();
    EXPECT_FALSE(extract_firmware_versions_from_bundle(missing));
    EXPECT_EQ(out_.text(), "Error: Image file " + missing + " does not exist.\n");
    // The existence check comes before the table is cleared and before the tool is called, so KEEP
    // survives and the call log stays empty.
    EXPECT_EQ(table_entries(), (Entries{{"KEEP", "1"}}));
    EXPECT_TRUE(tool_calls().empty());
}

TEST_F(BundleExtraction, ImageBehindASymbolicLinkIsFollowed) {
    const fs::path bundle = full_bundle(work_.path() / "real.vtb");
    fs::create_symlink(bundle, work_.path() / "link.vtb");
    fs::create_symlink(work_.path() / "gone.vtb", work_.path() / "dangling.vtb");
    EXPECT_TRUE(extract_firmware_versions_from_bundle((work_.path() / "link.vtb").string()));
    // Existence is judged by the link's target, so a dangling link is reported like a missing
    // file. As the captured text begins with that error, the good link before it printed nothing.
    EXPECT_FALSE(extract_firmware_versions_from_bundle((work_.path() / "dangling.vtb").string()));
    EXPECT_TRUE(out_.text().starts_with("Error: Image file ")) << out_.text();
}

TEST_F(BundleExtraction, HostWithoutTheUnpackingTool) {
    const fs::path bundle = full_bundle(work_.path() / "b.vtb");
    TARGET_FW_VERSIONS.set("KEEP", "1");
    // Takes the fakes off PATH but keeps the system directories, so the lookup itself can run. The
    // test relies on the host having no cvx-mkvtb in those two directories.
    ScopedEnv no_fakes("PATH", "/usr/bin:/bin");
    EXPECT_FALSE(extract_firmware_versions_from_bundle(bundle.string()));
    EXPECT_EQ(out_.text(), "Warning: cvx-mkvtb does not exist on host - can't extract versions.\n");
    EXPECT_EQ(table_entries(), (Entries{{"KEEP", "1"}}));
}

TEST_F(BundleExtraction, EveryUnpackingFailsSoNothingIsParsed) {
    // No arguments means no components in the bundle, so each of the three unpackings fails.
    const fs::path bundle = make_bundle(work_.path() / "empty.vtb", {});
    TARGET_FW_VERSIONS.set("KEEP", "1");
    EXPECT_FALSE(extract_firmware_versions_from_bundle(bundle.string()));
    const auto lines = core::splitlines(out_.text());
    // Fatal on failure, because the slice of three and lines[3] below need all four lines.
    ASSERT_EQ(lines.size(), 4u) << out_.text();
    // The three component warnings may come in any order and are sorted for the comparison; the
    // info-v0 summary has to follow them as the fourth line.
    std::vector<std::string> warnings(lines.begin(), lines.begin() + 3);
    std::sort(warnings.begin(), warnings.end());
    const std::string tail = " - component may not exist in image or extraction not supported.";
    EXPECT_EQ(warnings, (std::vector<std::string>{"Warning: Failed to extract bl2-v0" + tail,
                                                  "Warning: Failed to extract bl33-v0" + tail,
                                                  "Warning: Failed to extract info-v0" + tail}));
    EXPECT_EQ(lines[3], "Warning: info-v0 component could not be extracted from the image.");
    // With nothing unpacked the old table is kept rather than cleared.
    EXPECT_EQ(table_entries(), (Entries{{"KEEP", "1"}}));
}

TEST_F(BundleExtraction, WithoutInfoTheImagesStillRefillTheTable) {
    const fs::path bundle =
        make_bundle(work_.path() / "b.vtb", {"--uefi-version", "4.9.1", "--atf-version", "v2.7-4.9.1"});
    TARGET_FW_VERSIONS.set("STALE", "1");
    // False reports the missing info-v0, yet the table has been replaced: STALE is gone and both
    // image versions are in. Callers cannot read false as an unchanged table.
    EXPECT_FALSE(extract_firmware_versions_from_bundle(bundle.string()));
    EXPECT_EQ(table_entries(), (Entries{{"SHARED_UEFI", "4.9.1"}, {"SHARED_ATF", "v2.7-4.9.1"}}));
    EXPECT_TRUE(
        core::contains(out_.text(), "Warning: info-v0 component could not be extracted from the image.\n"));
}

TEST_F(BundleExtraction, InfoThatIsNotJsonStillLeavesTheImageVersions) {
    const fs::path bundle =
        make_bundle(work_.path() / "b.vtb",
                    {"--info", "{\"Members\": [", "--uefi-version", "4.9.1", "--atf-version", "v2.7"});
    // In contrast to a missing info-v0, one that was unpacked but cannot be parsed still gives
    // true. The printed line is the sole sign of the problem, and the image versions are added
    // after it.
    EXPECT_TRUE(extract_firmware_versions_from_bundle(bundle.string()));
    EXPECT_TRUE(out_.text().starts_with("Error parsing JSON in info-v0: ")) << out_.text();
    EXPECT_EQ(core::splitlines(out_.text()).size(), 1u);
    EXPECT_EQ(table_entries(), (Entries{{"SHARED_UEFI", "4.9.1"}, {"SHARED_ATF", "v2.7"}}));
}

TEST_F(BundleExtraction, ImagesInAnotherFormatGiveWarningsNeverErrorTextAsVersions) {
    const fs::path bundle =
        make_bundle(work_.path() / "b.vtb",
                    {"--info", FULL_INFO, "--bl33", "Ventaro:1.2 plain, not gzip", "--bl2", "no banner"});
    EXPECT_TRUE(extract_firmware_versions_from_bundle(bundle.string()));
    // Each image that yields no version costs one warning and adds no key, so the table keeps just
    // the three members of FULL_INFO and the result stays true.
    EXPECT_EQ(out_.text(),
              "Warning: Failed to extract UEFI version from bl33-v0.\n"
              "Warning: Failed to extract ATF version from bl2-v0.\n");
    EXPECT_FALSE(TARGET_FW_VERSIONS.contains("SHARED_UEFI"));
    EXPECT_FALSE(TARGET_FW_VERSIONS.contains("SHARED_ATF"));
    EXPECT_EQ(table_entries().size(), 3u);
}

TEST_F(BundleExtraction, WithoutADecompressorOnlyTheUefiStepIsSkipped) {
    // Built before PATH is narrowed, because the builder is a Python script that needs the normal
    // environment.
    const fs::path bundle = full_bundle(work_.path() / "b.vtb");
    const fs::path bin = work_.path() / "bin";
    fs::create_directory(bin);
    // PATH will name one directory with links to these tools and the fake. zcat and gunzip are
    // left out, which stops the UEFI step, while the ATF step still finds what it needs.
    for (const char* tool : {"which", "strings", "grep", "cut"})
        fs::create_symlink(fs::path("/usr/bin") / tool, bin / tool);
    fs::create_symlink(FAKES_DIR / "cvx-mkvtb", bin / "cvx-mkvtb");
    ScopedEnv only_these("PATH", bin.string());

    EXPECT_TRUE(extract_firmware_versions_from_bundle(bundle.string()));
    EXPECT_EQ(out_.text(), "Warning: Neither zcat nor gunzip is available for UEFI version extraction\n");
    EXPECT_FALSE(TARGET_FW_VERSIONS.contains("SHARED_UEFI"));
    EXPECT_EQ(TARGET_FW_VERSIONS.get("SHARED_ATF"), "v2.7-4.9.1");
}

TEST_F(BundleExtraction, SecondBundleLeavesNoKeyOfTheFirst) {
    EXPECT_TRUE(extract_firmware_versions_from_bundle(full_bundle(work_.path() / "a.vtb").string()));
    // The second bundle has no images, so SHARED_UEFI and SHARED_ATF from the first would show up
    // here if the tables were merged instead of replaced.
    const fs::path second = make_bundle(
        work_.path() / "b.vtb", {"--info", R"({"Members": [{"Name": "VT4_NIC_FW", "Version": "1"}]})"});
    EXPECT_TRUE(extract_firmware_versions_from_bundle(second.string()));
    EXPECT_EQ(table_entries(), (Entries{{"VT4_NIC_FW", "1"}}));
}

TEST_F(BundleExtraction, UnpackingThatSucceedsWithoutADumpCountsAsFailedQuietly) {
    const fs::path bundle = full_bundle(work_.path() / "b.vtb");
    // The fake's own directory must not be the awkward TMPDIR: its script quotes paths naively.
    const auto tools = [&] {
        // This guard lives just for the construction of FakeTools; the pointer carries the object
        // out, and the fixture's TMPDIR is in force again for the extraction.
        ScopedEnv plain_tmp("TMPDIR", work_.path().string());
        return std::make_unique<kora_installer::testing::FakeTools>();
    }();
    // Exit status 0 with no file written. The missing dump decides, not the status, and no warning
    // for the single components is printed in this case.
    tools->add("cvx-mkvtb", "exit 0");
    TARGET_FW_VERSIONS.set("KEEP", "1");
    EXPECT_FALSE(extract_firmware_versions_from_bundle(bundle.string()));
    EXPECT_EQ(out_.text(), "Warning: info-v0 component could not be extracted from the image.\n");
    EXPECT_EQ(table_entries(), (Entries{{"KEEP", "1"}}));
}

TEST_F(BundleExtraction, NoTemporaryDirectoryIsAnErrorForTheCaller) {
    const fs::path bundle = full_bundle(work_.path() / "b.vtb");
    ScopedEnv missing("TMPDIR", (work_.path() / "missing").string());
    // This failure is thrown, unlike a missing image or tool, which return false with a printed
    // line.
    EXPECT_THROW(extract_firmware_versions_from_bundle(bundle.string()), core::TemporaryDirectoryError);
    EXPECT_TRUE(table_entries().empty());
}

TEST(BundleOpn, PartNumberFromTheFileName) {
    struct Case {
        const char* path;
        // A name that does not match gives nullopt, not an empty string.
        std::optional<std::string> opn;
    };
    // The part number is what stands between the leading version fields and the version before
    // _prod: in the first case AB-123-CD lies between 1.4.0-7- and _9.9_prod. Case is ignored in
    // matching but kept in the result, as ab12cd shows. Text around the pattern is tolerated, but
    // it must sit in the last path component, so a trailing slash or a further file name gives no
    // match. An underscore suffix such as _XL_v2 is accepted, whereas _12_34 is not.
    const Case cases[] = {
        {"vt-fwbundle-1.4.0-7-AB-123-CD_9.9_prod.vtb", "AB-123-CD"},
        {"/srv/images/VT-FWBUNDLE-1.4.0-7-ab12cd_9.9_PROD.VTB", "ab12cd"},
        {"vt-fwbundle-1.4.0-7-AB-123_XL_v2_9.9_prod.vtb", "AB-123_XL_v2"},
        {"vt-fwbundle-1.4.0-7-AB-123_xl_9.9_prod.vtb", "AB-123_xl"},
        {"copy of vt-fwbundle-1.4.0-7-AB-123_9.9_prod.vtb.bak", "AB-123"},
        {"vt-fwbundle-1.4.0-7_9.9-prod.vtb", std::nullopt},
        {"vt-bundle-1.4.0-7-AB-123_9.9_prod.vtb", std::nullopt},
        {"vt-fwbundle-1.4.0-7-AB-123_9.9_dev.vtb", std::nullopt},
        {"vt-fwbundle-1.4.0-7-AB_12_34_9.9_prod.vtb", std::nullopt},
        {"vt-fwbundle-1.4.0-7-AB-123_9.9_prod.vtb/", std::nullopt},
        {"vt-fwbundle-1.4.0-7-AB-123_9.9_prod.vtb/other.vtb", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(extract_opn_from_bundle_filename(c.path), c.opn) << c.path;
}

}  // namespace
}  // namespace kora_installer::utils::firmware
