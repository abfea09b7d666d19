// --show-kora-host-info as an administrator runs it: the report on the console, the "kora_host_info"
// document in the run's log directory (and its export copy), and the exit status, on dpkg and rpm hosts.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "simulated_host_test.hpp"
#include "support/file_text.hpp"

namespace kora_installer::e2e {
namespace {

const std::string kRule(80, '=');

using testing::read_file;

// Matches by name alone, and a missing directory gives an empty list, so a run that wrote nothing
// fails a size check instead of throwing. Directory order is unspecified, which is why the tests
// assert a size of one before they take front().
std::vector<std::filesystem::path> documents_in(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> found;
    if (!std::filesystem::is_directory(dir)) return found;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("kora_host_info_") && name.ends_with(".yaml")) found.push_back(entry.path());
    }
    return found;
}

// The facts the kernel gives inside the simulated host are the real machine's.
std::string kernel_facts() {
    utsname names{};
    ::uname(&names);
    // Each label is padded to 17 characters ("Kernel:" is 7 plus 10 spaces), the column where the
    // report's other header values start, so this block fits between them unchanged.
    return std::string("Kernel:          ") + names.release + "\nArchitecture:    " + names.machine +
           "\nHostname:        " + names.nodename + "\n";
}

// SetUp lays only what the dpkg and rpm hosts share; a test then makes the host one or the other
// by faking dpkg-query or rpm.
class HostInfo : public SimulatedHostTest {
  protected:
    void SetUp() override {
        SimulatedHostTest::SetUp();
        host.set_os_release("NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
        host.fake_tool("tbus").on({"--version"}).prints("tbus 3.1.4\n");
        host.fake_tool("pdt").on({"version"}).prints("pdt 4.26.1-3\n");
    }

    // A dpkg host whose kora-host 24.10.1 repository lists three packages; two are installed, one half.
    void make_dpkg_host() {
        host.fake_tool("dpkg-query").on({"-W", "kora-host"}).prints("kora-host\t24.10.1\n");
        // The kora-tools description holds a '|' itself, so a line may be split at its first three
        // separators only: "iU ", "kora-tools", "7.0", then "Kora tools: flash | query" whole.
        // kora-host and libc6 are installed but not in the repository index below, so neither may
        // become a table row.
        host.fake_tool("dpkg-query")
            .on_regex("^-W -f=")
            .prints(
                "ii |kora-host|24.10.1|Kora host meta-package\n"
                "ii |kora-runtime|24.04|Kora runtime profile\n"
                "iU |kora-tools|7.0|Kora tools: flash | query\n"
                "ii |libc6|2.36-9|GNU C Library\n");
        // The directory name carries the version dpkg-query gave for kora-host, so the two must
        // change together. kora-missing is indexed but not installed and must stay out of the
        // report, which leaves two rows.
        host.write_file("/usr/share/kora-host-24.10.1/repo/Packages",
                        "Package: kora-tools\nVersion: 7.0\n\nPackage: kora-runtime\nVersion: 24.04\n\n"
                        "Package: kora-missing\nVersion: 1\n");
    }

    // Runs the report with only the fakes on PATH, so the real machine's package managers stay out of it.
    RunResult run_report(const std::string& extra_args = "") {
        // exec makes the program's exit status the shell's own. extra_args goes in unquoted, so
        // "--export-yaml /tmp/nowhere" reaches the program as two arguments.
        return host.run_shell("PATH=\"$KORA_SIM_HOST/bin\" exec \"$KORA_BINARY\" --show-kora-host-info " +
                              extra_args);
    }
};

TEST_F(HostInfo, DpkgHostListsTheKoraPackagesAndExportsTheDocument) {
    make_dpkg_host();
    std::filesystem::create_directories(host.path_of("/tmp/export"));

    const RunResult result = run_report("--export-yaml=/tmp/export");

    ASSERT_TRUE(result.exited_with(0)) << result;
    // Trailing spaces count: Description is 25 wide because "Kora tools: flash | query" has 25
    // characters, and the shorter row is padded to match. The summary counts state ii as installed
    // and iU as another state, hence 1 and 1.
    const std::string report = "\n" + kRule + "\nKORA HOST INFORMATION\n" + kRule +
                               "\nHost OS:         Debian GNU/Linux 12 (bookworm)\n" + kernel_facts() +
                               "Package manager: dpkg\n"
                               "KORA version:    24.10.1\n"
                               "KORA profile:    kora-runtime\n"
                               "\n"
                               "Status    Package       Version    Description              \n"
                               "--------  ------------  ---------  -------------------------\n"
                               "ii        kora-runtime  24.04      Kora runtime profile     \n"
                               "iU        kora-tools    7.0        Kora tools: flash | query\n"
                               "\n"
                               "SUMMARY: 1 KORA package(s) installed (1 other state(s)).\n" +
                               kRule + "\n";
    EXPECT_TRUE(result.out.ends_with(report)) << result;
    EXPECT_EQ(result.out.find("Logs will be saved to"), std::string::npos) << result;

    ASSERT_EQ(host.log_dirs().size(), 1u);
    const auto logged = documents_in(host.log_dirs().front());
    const auto exported = documents_in(host.path_of("/tmp/export"));
    ASSERT_EQ(logged.size(), 1u);
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_EQ(logged.front().filename(), exported.front().filename());
    const std::string document = read_file(logged.front());
    EXPECT_EQ(read_file(exported.front()), document) << "the export copy is byte-identical";
    // Total counts both rows, iU included, unlike the console summary's 1 installed.
    EXPECT_TRUE(
        document.starts_with("Summary:\n  Package_Manager: dpkg\n  Status: Success\n  Total: 2\nHost:\n"
                             "  OS: Debian GNU/Linux 12 (bookworm)\n"))
        << document;
    // The quotes keep '24.04' and '7.0' strings, since a YAML reader would take the bare forms as
    // numbers; 24.10.1 is no number and needs none.
    EXPECT_NE(document.find("  KORA_Version: 24.10.1\n  KORA_Profile: kora-runtime\n  Sources:\n"
                            "  - /usr/share/kora-host-24.10.1/repo/pool/\n  Packages:\n"
                            "  - Status: ii\n    Name: kora-runtime\n    Version: '24.04'\n"
                            "    Description: Kora runtime profile\n"
                            "  - Status: iU\n    Name: kora-tools\n    Version: '7.0'\n"),
              std::string::npos)
        << document;
}

// SetUp's os-release still names Debian here, so the rpm result shows that the choice follows the
// tool found on PATH and not the system's name.
TEST_F(HostInfo, RpmHostReportsFromTheRpmDatabase) {
    // The two fields serve different ends: 24.10 names the repository directory below, 24.10-3 is
    // the version the report prints.
    host.fake_tool("rpm").on_regex("^-q --queryformat .* kora-host$").prints("24.10|24.10-3\n");
    host.fake_tool("rpm").on_regex("^-qp ").prints("kora-runtime\n");
    host.fake_tool("rpm").on_regex("^-qa ").prints("ii|kora-runtime|24.10|Kora runtime\nii|bash|5.2|shell\n");
    host.write_file("/usr/share/kora-host-24.10/repo/Packages/kora-runtime-24.10-3.rpm", "rpm");

    const RunResult result = run_report();

    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_NE(result.out.find("Package manager: rpm\nKORA version:    24.10-3\n"), std::string::npos)
        << result;
    EXPECT_NE(result.out.find("ii        kora-runtime  24.10      Kora runtime \n"), std::string::npos)
        << result;
    // With no package in another state the bracketed count is left out, so the full stop follows
    // directly.
    EXPECT_NE(result.out.find("\nSUMMARY: 1 KORA package(s) installed.\n"), std::string::npos) << result;
}

// Two failures with distinct statuses: 1 when a package manager answers but no KORA package is
// installed, 2 when there is no package manager to ask.
TEST_F(HostInfo, NoKoraPackageAndNoPackageManager) {
    host.fake_tool("dpkg-query")
        .on({"-W", "kora-host"})
        .prints_stderr("dpkg-query: no packages found\n")
        .exits(1);
    host.fake_tool("dpkg-query").on_regex("^-W -f=").prints("ii |libc6|2.36|GNU C Library\n");
    const RunResult none_installed = run_report();
    ASSERT_TRUE(none_installed.exited_with(1)) << none_installed;
    EXPECT_TRUE(
        none_installed.out.ends_with("Package manager: dpkg\nKORA version:    Not installed\n"
                                     "KORA profile:    N/A\n\nNo KORA packages installed on this host.\n" +
                                     kRule + "\n"))
        << none_installed;

    // A second host is needed because the fixture's one already has dpkg-query. Its os-release has
    // neither NAME nor PRETTY_NAME, which gives the empty OS in the document below.
    SimulatedHost bare;
    bare.set_os_release("ID=minimal\n");
    bare.fake_tool("tbus").on({"--version"}).prints("tbus 3.1.4\n");
    bare.fake_tool("pdt").on({"version"}).prints("pdt 4.26.1-3\n");
    const RunResult unsupported =
        bare.run_shell("PATH=\"$KORA_SIM_HOST/bin\" exec \"$KORA_BINARY\" --show-kora-host-info");
    ASSERT_TRUE(unsupported.exited_with(2)) << unsupported;
    EXPECT_TRUE(unsupported.out.ends_with(kernel_facts() +
                                          "\nERROR: No supported package manager found on this host.\n"
                                          "       Expected one of: rpm, dpkg-query.\n" +
                                          kRule + "\n"))
        << unsupported;
    ASSERT_EQ(bare.log_dirs().size(), 1u);
    const auto documents = documents_in(bare.log_dirs().front());
    ASSERT_EQ(documents.size(), 1u);
    utsname names{};
    ::uname(&names);
    // Comparing the whole text pins down that unknown values stay as '' or [] and no key is
    // dropped, even on an unsupported host.
    EXPECT_EQ(
        read_file(documents.front()),
        std::string("Summary:\n  Package_Manager: unsupported\n  Status: Unsupported\n  Total: 0\nHost:\n"
                    "  OS: ''\n  Kernel: ") +
            names.release + "\n  Architecture: " + names.machine + "\n  Hostname: " + names.nodename +
            "\n  KORA_Version: ''\n  KORA_Profile: ''\n  Sources: []\n  Packages: []\n");
}

TEST_F(HostInfo, RunsBesideAnInstallThatHoldsTheLock) {
    make_dpkg_host();
    host.write_file("/tmp/upgrade_vt.lock", "4242");
    // The shell holds the lock through descriptor 9 and must outlive the program to print its
    // status, so the program is not started with exec. Opening with > empties the file, so cat
    // adds nothing unless the program writes there. Status 99 would mean the shell itself did not
    // get the lock.
    const RunResult result = host.run_shell(
        "exec 9>/tmp/upgrade_vt.lock; flock -n 9 || exit 99\n"
        "PATH=\"$KORA_SIM_HOST/bin\" \"$KORA_BINARY\" --show-kora-host-info >/dev/null; echo \"status=$?\"\n"
        "cat /tmp/upgrade_vt.lock\n");

    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_EQ(result.out, "status=0\n");
    EXPECT_TRUE(std::filesystem::exists(host.lock_file()))
        << "the report leaves the other run's lock file alone";
}

TEST_F(HostInfo, MissingExportDirectoryIsAWarningOnly) {
    make_dpkg_host();
    const RunResult result = run_report("--export-yaml /tmp/nowhere");

    ASSERT_TRUE(result.exited_with(0)) << result;
    // The warning comes before anything else on the console, and status 0 with one logged document
    // shows that the report still completed.
    EXPECT_TRUE(
        result.out.starts_with("Warning: Export directory '/tmp/nowhere' does not exist.\n"
                               "YAML results will be saved to log directory only.\n\n"))
        << result;
    ASSERT_EQ(host.log_dirs().size(), 1u);
    EXPECT_EQ(documents_in(host.log_dirs().front()).size(), 1u);
}

}  // namespace
}  // namespace kora_installer::e2e
