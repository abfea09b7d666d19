/*
 * Checks how the install tool's help text decides which flags it supports, and how that answer,
 * the image bundle, the machine type and the emulator lookup decide whether runtime or deferred
 * mode may go ahead. A shell script stands in for the tool and appends its arguments to a log, so
 * the tests pin down which commands ran as well as the answers. Tool path and machine type are
 * process-wide overrides that the fixture clears again.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "kora_installer/utils/installation/process_utils.hpp"
#include "support/captured_stdout.hpp"
#include "support/fake_tools.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace kora_installer::utils::installation {
namespace {

using testing::CapturedStdout;
using testing::FakeTools;
using testing::TempDir;

using Flags = std::vector<std::string>;
const std::string kHelpWarning =
    "WARNING: Failed to get vtb-install help output. Assuming flags are not supported.\n";

// The install tool at a path of the test's own: its help text and status, every call recorded.
class InstallToolProbe : public ::testing::Test {
  protected:
    InstallToolProbe() { set_vtb_install_path_for_tests(tool_path()); }
    // Both overrides outlive the object, so they are reset here, or a later test in the same
    // process would inherit them.
    ~InstallToolProbe() override {
        set_vtb_install_path_for_tests(std::nullopt);
        set_machine_type_for_tests(std::nullopt);
    }

    // The blank in the file name makes a call fail if the path is ever split into words.
    std::string tool_path() const { return (dir.path() / "vtb install").string(); }
    // The help goes through '%s', so a percent sign in it stays literal, but it sits in single
    // quotes and must not contain one itself. The log is appended to, giving one line per call.
    void tool(const std::string& help, int status) const {
        std::ofstream(tool_path()) << "#!/bin/sh\necho \"$*\" >> '" << (dir.path() / "calls").string()
                                   << "'\nprintf '%s' '" << help << "'\nexit " << status << "\n";
        ::chmod(tool_path().c_str(), 0755);
    }
    std::string tool_calls() const { return testing::read_file(dir.path() / "calls"); }

    TempDir dir;
};

TEST_F(InstallToolProbe, FlagsAreFoundAsPlainSubstringsOfASuccessfulHelp) {
    tool("usage: vtb-install [--runtime-upgrade] [--keep-log]\n", 0);
    CapturedStdout out;
    // "--runtime" is found inside "--runtime-upgrade" and "-k" inside "--keep-log". The search is
    // case-sensitive, so "--Runtime" is missing, and missing flags come back in the order asked.
    EXPECT_EQ(check_vtb_install_supports_flags({"--runtime", "-k", "--deferred", "--Runtime"}),
              std::make_pair(false, Flags{"--deferred", "--Runtime"}));
    EXPECT_EQ(check_vtb_install_supports_flags({"-k"}), std::make_pair(true, Flags{}));
    // An empty request still runs the tool, hence three help calls in the log.
    EXPECT_EQ(check_vtb_install_supports_flags({}), std::make_pair(true, Flags{}));
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(tool_calls(), "--help\n--help\n--help\n");
}

TEST_F(InstallToolProbe, AHelpCallThatFailsKnowsNoFlag) {
    // The text names all the flags, but the non-zero status makes it worthless.
    tool("--runtime --deferred -k", 2);
    CapturedStdout out;
    EXPECT_EQ(check_vtb_install_supports_flags({"--runtime", "--deferred"}),
              std::make_pair(false, Flags{"--runtime", "--deferred"}));
    // False with an empty list means that the help call itself failed, so the flag list alone does
    // not tell success from failure.
    EXPECT_EQ(check_vtb_install_supports_flags({}), std::make_pair(false, Flags{}));
    // A tool that does not exist is treated like one that fails, with the same warning once per
    // call.
    set_vtb_install_path_for_tests((dir.path() / "missing").string());
    EXPECT_EQ(check_vtb_install_supports_flags({"-k"}), std::make_pair(false, Flags{"-k"}));
    EXPECT_EQ(out.text(), kHelpWarning + kHelpWarning + kHelpWarning);
}

TEST_F(InstallToolProbe, AdvancedModePrerequisites) {
    const std::string qemu_error =
        "\nERROR: qemu-aarch64-static is required for runtime upgrade operations on x86_64 hosts.\n"
        "To install qemu-aarch64-static, use the following command, or install it via your Linux "
        "distribution's "
        "package manager if available:\ndocker run --rm --entrypoint tar multiarch/qemu-user-static -C "
        "/usr/bin "
        "-cf- . | sudo tar -C /usr/bin -xf-\n\nAlternatively, install via package manager:\n"
        "  Ubuntu/Debian: apt-get install qemu-user-static\n  RHEL/CentOS: yum install qemu-user-static\n"
        "For more information please refer to official documentation\n\n";
    // The rows follow the order of the checks: no mode passes at once, then come bundle, flags,
    // machine type and emulator. A failing check ends the run, so a missing bundle leaves the tool
    // log empty. An empty bundle path counts as missing, and "old tool" names only --runtime
    // because its help does list --deferred.
    const struct {
        const char* name;
        bool runtime, deferred;
        std::optional<std::string> bundle;
        const char* help;
        const char* machine;
        bool qemu;
        bool answer;
        std::string output;
        const char* tool_calls;
    } cases[] = {
        {"no mode", false, false, std::nullopt, "", "x86_64", false, true, "", ""},
        {"no bundle", true, false, std::nullopt, "--runtime", "x86_64", true, false,
         "\nERROR: Runtime upgrade mode requires an image bundle.\nPlease provide --image-bundle <path> when "
         "using "
         "--runtime.\n\n",
         ""},
        {"empty bundle", false, true, "", "--deferred", "x86_64", true, false,
         "\nERROR: Deferred upgrade mode requires an image bundle.\nPlease provide --image-bundle <path> "
         "when using "
         "--deferred.\n\n",
         ""},
        {"old tool", true, true, "b.vtb", "--deferred", "x86_64", true, false,
         "\nERROR: The installed version of vtb-install does not support: --runtime\nPlease upgrade to a "
         "newer "
         "version of tbus that includes support for these flags.\n\n",
         "--help\n"},
        {"native host", false, true, "b.vtb", "--deferred", "aarch64", false, true,
         "INFO: Running on aarch64 host - qemu-aarch64-static not required for native execution\n",
         "--help\n"},
        {"no emulator", true, false, "b.vtb", "--runtime", "x86_64", false, false, qemu_error, "--help\n"},
        {"emulator", true, false, "b.vtb", "--runtime", "x86_64", true, true, "", "--help\n"},
    };
    for (const auto& c : cases) {
        // The script appends, so calls of the previous row would otherwise count for this one.
        std::filesystem::remove(dir.path() / "calls");
        tool(c.help, 0);
        set_machine_type_for_tests(c.machine);
        FakeTools fakes;
        // The fake which answers for the emulator, so the result does not depend on what the test
        // machine has installed.
        fakes.add("which", c.qemu ? "echo /usr/bin/qemu-aarch64-static" : "exit 1");
        cli::Args args;
        args.runtime = c.runtime;
        args.deferred = c.deferred;
        args.image_bundle = c.bundle;
        CapturedStdout out;
        EXPECT_EQ(validate_advanced_mode_prerequisites(args), c.answer) << c.name;
        EXPECT_EQ(out.text(), c.output) << c.name;
        EXPECT_EQ(tool_calls(), c.tool_calls) << c.name;
        // The emulator is looked up only on x86_64 and after the flag check. For a passing row a
        // non-empty tool log shows that the flags were checked: "no mode" has an empty one, so its
        // first character is the terminating zero and no lookup is expected. A failing row expects
        // a lookup only if it ends in the emulator error.
        const bool asked_which =
            c.answer ? std::string(c.machine) == "x86_64" && c.tool_calls[0] : c.output == qemu_error;
        EXPECT_EQ(fakes.calls(), asked_which ? "which qemu-aarch64-static\n" : "") << c.name;
    }
}

}  // namespace
}  // namespace kora_installer::utils::installation
