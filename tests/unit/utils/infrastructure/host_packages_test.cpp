/*
 * Checks how a host's Kora packages are gathered: a package manager is looked for on PATH, the
 * installed kora-host version leads to a repository, the repository declares names, and the
 * package database is filtered by these names. The fixture points the repository template and the
 * os-release path into the fake tools' directory and scripts the answers of dpkg-query and rpm.
 * The gathering tests compare packages, sources and host details, and several also compare the
 * exact commands run. Profile detection is tested apart from this, on ready-made package lists.
 */
#include "kora_installer/utils/infrastructure/host_packages.hpp"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <filesystem>
#include <fstream>

#include "support/fake_tools.hpp"

namespace kora_installer::utils::infrastructure {

// Stands outside the unnamed namespace because GoogleTest finds PrintTo by argument-dependent
// lookup, which does not search an unnamed namespace nested in the type's own.
void PrintTo(const HostPackage& p, std::ostream* os) {
    *os << "{" << p.status << "|" << p.name << "|" << p.version << "|" << p.summary << "}";
}

namespace {

namespace fs = std::filesystem;

// Creates missing parent directories and replaces an existing file. The temporary stream is closed
// at the end of its statement, so a tool started afterwards reads the full text.
void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A host with only the fake tools on PATH, the "kora-host" repositories under a directory whose name holds
// a blank (so that an unquoted path in a command line would break), and its own os-release.
class HostPackagesTest : public ::testing::Test {
  protected:
    // Both paths are process-wide settings, so they must be set before the code under test runs.
    // The {version} part of the template is filled in with the version found on the host.
    void SetUp() override {
        set_kora_repo_path_template_for_tests((repos_ / "kora-host-{version}" / "repo").string());
        set_os_release_path_for_tests(os_release_.string());
        write_file(os_release_,
                   "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    }
    // Puts the real constants back, so that later tests in the same process do not look into this
    // test's directory.
    void TearDown() override {
        set_kora_repo_path_template_for_tests(std::string(KORA_REPO_PATH_TEMPLATE));
        set_os_release_path_for_tests(std::string(OS_RELEASE_PATH));
    }
    // Must mirror the template from SetUp: version 1.2 gives "share dir/kora-host-1.2/repo".
    fs::path repo(const std::string& version) const { return repos_ / ("kora-host-" + version) / "repo"; }
    fs::path output_file(const std::string& name) const { return tools_.dir() / name; }

    // `kora_host` answers "dpkg-query -W kora-host"; the whole-database query prints `database`.
    void fake_dpkg(const std::string& kora_host, const std::string& database) const {
        // The database goes into a file that the script prints, so its quotes, bars and blanks
        // need no escaping in shell code.
        write_file(output_file("dpkg_database"), database);
        // The second argument is kora-host in the version query but the format option in the
        // database query. cat is called by its full path because PATH holds only the fake tools.
        tools_.add("dpkg-query", "if [ \"$2\" = kora-host ]; then " + kora_host + "; fi\n/bin/cat '" +
                                     output_file("dpkg_database").string() + "'");
    }
    // `kora_host` answers the version query; "-qp" prints each package file's content as its name.
    void fake_rpm(const std::string& kora_host, const std::string& database) const {
        write_file(output_file("rpm_database"), database);
        // The first argument alone tells the three queries apart: -q for the kora-host version,
        // -qp for package files and -qa for the database.
        tools_.add("rpm",
                   "case \"$1\" in\n"
                   "-q) " +
                       kora_host +
                       ";;\n"
                       "-qp) shift 2; for f in \"$@\"; do /bin/cat \"$f\"; done;;\n"
                       "-qa) /bin/cat '" +
                       output_file("rpm_database").string() +
                       "';;\n"
                       "esac");
    }

    // Has to be declared before the two paths, whose initialisers call tools_.dir(); members are
    // initialised in the order of declaration.
    testing::FakeTools tools_{true};
    fs::path repos_ = tools_.dir() / "share dir";
    fs::path os_release_ = tools_.dir() / "os-release";
};

TEST_F(HostPackagesTest, DpkgHostListsTheRepositorysInstalledPackages) {
    // Declares four names: kora-runtime, kora-ofed in spite of the missing blank, kora-all and
    // kora-missing. The indented line continues a field and Package-Type is another field, so
    // neither adds a name.
    write_file(repo("1.2") / "Packages",
               "Package: kora-runtime\nVersion: 1.0-1\n\nPackage:kora-ofed\n Package: gamma\n"
               "Package-Type: udeb\nPackage: kora-all\nPackage: kora-missing\n");
    // The rows test the splitting. Only the first three bars separate fields, so "OFED | stack"
    // stays one summary; the row with three fields is dropped; and notkora and gamma are left out
    // because the index does not declare them.
    fake_dpkg("printf 'kora-host\\t1.2\\n'",
              "ii |kora-runtime|1.0-1|Kora runtime \n"
              "ii |notkora|1|Some profile\n"
              "ii |gamma|1|continuation line is no name\n"
              "rc |kora-all|2.0|Kora all profile\n"
              "ii |kora-ofed|5.9|OFED | stack\n"
              "ii |kora-ofed|5.9\n"
              "rc |kora-runtime|0.9|second architecture\n"
              "\n");
    // An rpm is present too, so the test also shows that dpkg is preferred when both exist.
    fake_rpm("exit 0", "");
    const auto result = get_kora_host_packages();
    EXPECT_EQ(result.package_manager, "dpkg");
    // Packages come out sorted by name. Both rows for kora-runtime stay, the status loses its
    // trailing blank, and kora-missing does not appear because the database has no row for it.
    EXPECT_EQ(result.packages,
              (std::vector<HostPackage>{{"rc", "kora-all", "2.0", "Kora all profile"},
                                        {"ii", "kora-ofed", "5.9", "OFED | stack"},
                                        {"ii", "kora-runtime", "1.0-1", "Kora runtime"},
                                        {"rc", "kora-runtime", "0.9", "second architecture"}}));
    EXPECT_EQ(result.sources, std::vector<std::string>{(repo("1.2") / "pool").string() + "/"});
    EXPECT_EQ(result.host_info.kora_host_version, "1.2");
    EXPECT_EQ(result.host_info.profile, "kora-ofed") << "a removed kora-all is no profile";
    EXPECT_EQ(tools_.calls(),
              "dpkg-query -W kora-host\n"
              "dpkg-query -W -f=${db:Status-Abbrev}|${Package}|${Version}|${binary:Summary}\\n\n")
        << "rpm must not run on a dpkg host, and the format's \\n reaches dpkg-query as written";
}

struct KoraHostCase {
    const char* what;
    const char* answer;  // the fake's answer to "dpkg-query -W kora-host"
    const char* version;
    bool sources;  // the 1.2 repository's pool was read
};
// Without this, GoogleTest would describe a failing case by the raw bytes of the struct.
void PrintTo(const KoraHostCase& c, std::ostream* out) {
    *out << c.what;
}

// Takes the parameter through WithParamInterface because the fixture it extends is already a test
// class.
class DpkgKoraHost : public HostPackagesTest, public ::testing::WithParamInterface<KoraHostCase> {};

TEST_P(DpkgKoraHost, VersionAndRepository) {
    // Only version 1.2 has a repository, so a host that reports just 1.3 has a version but no
    // source.
    write_file(repo("1.2") / "Packages", "Package: kora-runtime\n");
    fake_dpkg(GetParam().answer, "ii |kora-runtime|1.0|Kora runtime\n");
    const auto result = get_kora_host_packages();
    EXPECT_EQ(result.host_info.kora_host_version, GetParam().version);
    EXPECT_EQ(result.sources.size(), GetParam().sources ? 1u : 0u);
    EXPECT_EQ(result.packages.size(), GetParam().sources ? 1u : 0u);
    // The format option occurs only in the database query, so finding it in the recorded calls
    // shows that this query ran.
    const bool database_queried = tools_.calls().find("-f=") != std::string::npos;
    EXPECT_EQ(database_queried, GetParam().sources) << "the database is queried only for declared names";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DpkgKoraHost,
    ::testing::Values(KoraHostCase{"installed", "printf 'kora-host\\t1.2\\n'", "1.2", true},
                      KoraHostCase{"not installed",
                                   "echo 'dpkg-query: no packages found matching kora-host' >&2; exit 1", "",
                                   false},
                      KoraHostCase{"empty version", "printf 'kora-host\\t\\n'", "", false},
                      KoraHostCase{"architecture qualifier", "printf 'kora-host:arm64\\t1.2\\n'", "", false},
                      KoraHostCase{"repository index missing", "printf 'kora-host\\t1.3\\n'", "1.3", false},
                      KoraHostCase{"first version reported, every repository read",
                                   "printf 'kora-host\\t1.3\\nkora-host\\t1.2\\n'", "1.3", true}));

// The index exists but declares nothing. The repository is still reported as a source, and the
// kora-runtime row in the database must not slip through undeclared.
TEST_F(HostPackagesTest, DpkgIndexWithoutNamesKeepsTheSource) {
    write_file(repo("1.2") / "Packages", "Version: 1.0\n");
    fake_dpkg("printf 'kora-host\\t1.2\\n'", "ii |kora-runtime|1.0|Kora runtime\n");
    const auto result = get_kora_host_packages();
    EXPECT_TRUE(result.packages.empty());
    EXPECT_EQ(result.sources.size(), 1u);
    EXPECT_EQ(result.host_info.profile, "");
}

TEST_F(HostPackagesTest, RpmHostReadsThePackageFilesOfTheBareVersion) {
    const fs::path packages = repo("1.0") / "Packages";
    // The fake prints a file's content as its package name. Blank lines are skipped and blanks
    // trimmed around kora-devel, the error text of c.rpm is no name, and notes.txt is not asked
    // about because it lacks the .rpm ending.
    write_file(packages / "a.rpm", "kora-runtime\n");
    write_file(packages / "b.rpm", "\n  kora-devel  \n");
    write_file(packages / "c.rpm", "error: c.rpm: not an rpm package\n");
    write_file(packages / "notes.txt", "kora-notes\n");
    // Each version line holds the bare version, which selects the repository, and the version with
    // release, which is reported: 1.0 finds the directory and 1.0-5 is shown. The rows for
    // kora-notes and "error:" are bait, as they would appear among the packages if either were
    // taken for a declared name.
    fake_rpm(
        "printf '1.0|1.0-5\\n2.0|2.0-1\\n'",
        "ii|kora-runtime|1.0|Kora runtime\nii|kora-notes|1|x\nii|kora-devel|2.1|Kora devel\nii|error:|1|x\n");
    const auto result = get_kora_host_packages();
    EXPECT_EQ(result.package_manager, "rpm");
    EXPECT_EQ(result.packages, (std::vector<HostPackage>{{"ii", "kora-devel", "2.1", "Kora devel"},
                                                         {"ii", "kora-runtime", "1.0", "Kora runtime"}}));
    // On an rpm host the source is the Packages directory itself, whereas a dpkg host reports the
    // pool directory.
    EXPECT_EQ(result.sources, std::vector<std::string>{packages.string() + "/"});
    EXPECT_EQ(result.host_info.kora_host_version, "1.0-5");
    // kora-runtime is installed as well, but kora-devel ranks above it.
    EXPECT_EQ(result.host_info.profile, "kora-devel");
    const std::string dir = packages.string();
    EXPECT_EQ(tools_.calls(),
              "rpm -q --queryformat %{VERSION}|%{VERSION}-%{RELEASE}\\n kora-host\n"
              "rpm -qp --queryformat %{NAME}\\n " +
                  dir + "/a.rpm " + dir + "/b.rpm " + dir + "/c.rpm\n" +
                  "rpm -qa --queryformat ii|%{NAME}|%{VERSION}|%{SUMMARY}\\n\n")
        << "the formats' \\n reaches rpm as written, and the quoted directory's glob is expanded";
}

TEST_F(HostPackagesTest, RpmWithoutRepositoryOrVersion) {
    // No repository is created, so the version is still reported while sources and packages stay
    // empty.
    fake_rpm("printf '1.0|1.0-5\\n'", "ii|kora-runtime|1.0|Kora runtime\n");
    auto result = get_kora_host_packages();
    EXPECT_EQ(result.host_info.kora_host_version, "1.0-5");
    EXPECT_TRUE(result.sources.empty());
    EXPECT_TRUE(result.packages.empty());

    // Without the bare version the line is discarded, even though its second half is filled.
    fake_rpm("printf '|1.0-5\\n'", "");
    EXPECT_EQ(get_kora_host_packages().host_info.kora_host_version, "");
    // The message arrives on standard output with a failing exit code and must not be taken for a
    // version.
    fake_rpm("echo 'package kora-host is not installed'; exit 1", "");
    EXPECT_EQ(get_kora_host_packages().host_info.kora_host_version, "");
}

TEST_F(HostPackagesTest, NoPackageManagerRunsNothing) {
    // No fake is installed, so the search finds no manager. The system details do not depend on
    // one and are still filled in.
    const auto result = get_kora_host_packages();
    EXPECT_EQ(result.package_manager, std::nullopt);
    EXPECT_TRUE(result.packages.empty());
    EXPECT_TRUE(result.sources.empty());
    EXPECT_EQ(result.host_info.os, "Debian GNU/Linux 12 (bookworm)");
    EXPECT_FALSE(result.host_info.kernel.empty());
    EXPECT_EQ(tools_.calls(), "");
}

TEST_F(HostPackagesTest, PackageManagerIsAnExecutableFileOnPath) {
    EXPECT_EQ(detect_package_manager(), std::nullopt);
    // Puts something with the right name in the search path that cannot be run, so a check for
    // mere existence would wrongly choose dpkg.
    fs::create_directories(tools_.dir() / "bin" / "dpkg-query");
    write_file(tools_.dir() / "bin" / "rpm", "#!/bin/sh\n");
    EXPECT_EQ(detect_package_manager(), std::nullopt) << "a directory, and a file without execute permission";
    // The execute permission alone makes rpm count; the directory named dpkg-query is still there
    // and still ignored.
    fs::permissions(tools_.dir() / "bin" / "rpm", fs::perms::owner_all);
    EXPECT_EQ(detect_package_manager(), "rpm");
    // The directory has to go first, because the fake tool takes the same name. Both managers are
    // then runnable, and dpkg wins.
    fs::remove(tools_.dir() / "bin" / "dpkg-query");
    tools_.add("dpkg-query", "");
    EXPECT_EQ(detect_package_manager(), "dpkg");
}

struct OsReleaseCase {
    const char* what;
    const char* content;  // nullptr: no file
    const char* os;
};
void PrintTo(const OsReleaseCase& c, std::ostream* out) {
    *out << c.what;
}

class OsRelease : public HostPackagesTest, public ::testing::WithParamInterface<OsReleaseCase> {};

TEST_P(OsRelease, PrettyName) {
    if (GetParam().content) {
        write_file(os_release_, GetParam().content);
    } else {
        // SetUp has already written an os-release file, so the case without one has to remove it.
        fs::remove(os_release_);
    }
    const HostInfo info = get_host_system_info();
    EXPECT_EQ(info.os, GetParam().os);
    // Kernel, architecture and host name are not faked, so the expected values are read from the
    // running system with the same call a program would use.
    struct utsname system {};
    ASSERT_EQ(::uname(&system), 0);
    EXPECT_EQ(info.kernel, system.release);
    EXPECT_EQ(info.arch, system.machine);
    EXPECT_EQ(info.hostname, system.nodename);
    // The system query alone leaves the version and the profile empty; the package tests above
    // show both filled in by the full gathering.
    EXPECT_EQ(info.kora_host_version, "");
    EXPECT_EQ(info.profile, "");
}

// In the third case the value is cut at the first equals sign, trimmed of blanks and the carriage
// return, and then freed of its double quotes, which leaves A=B. Single quotes are not removed,
// and a missing line or file gives an empty name.
INSTANTIATE_TEST_SUITE_P(
    Cases, OsRelease,
    ::testing::Values(OsReleaseCase{"double quotes", "PRETTY_NAME=\"Rocky 9\"\n", "Rocky 9"},
                      OsReleaseCase{"single quotes stay", "PRETTY_NAME='Rocky 9'\n", "'Rocky 9'"},
                      OsReleaseCase{"blanks around", "PRETTY_NAME=  \"A=B\" \r\n", "A=B"},
                      OsReleaseCase{"first line counts", "PRETTY_NAME=One\nPRETTY_NAME=Two\n", "One"},
                      OsReleaseCase{"no such line", "NAME=Debian\n", ""},
                      OsReleaseCase{"no file", nullptr, ""}));

struct ProfileCase {
    const char* what;
    std::vector<HostPackage> packages;
    const char* profile;
};
void PrintTo(const ProfileCase& c, std::ostream* out) {
    *out << c.what;
}

// Uses a plain parameterised test, since detection works on a package list alone and needs no
// tools or files.
class Profile : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(Profile, Detection) {
    EXPECT_EQ(detail::detect_profile(GetParam().packages), GetParam().profile);
}

// Known names are ranked first, so kora-all beats kora-runtime. Otherwise an installed kora-
// package counts if its summary contains a marker such as "profile" or "metapackage" in any case,
// and kora-beta is taken before kora-zeta whatever the list order. In the last case the second
// kora-edge record replaces the first, and its summary "plain" has no marker, so no profile
// remains.
INSTANTIATE_TEST_SUITE_P(
    Cases, Profile,
    ::testing::Values(
        ProfileCase{
            "highest level wins", {{"ii", "kora-runtime", "1", ""}, {"ii", "kora-all", "1", ""}}, "kora-all"},
        ProfileCase{"any installed state counts", {{" hi ", "kora-devel", "1", ""}}, "kora-devel"},
        ProfileCase{"removed never counts", {{"rc", "kora-all", "1", "Kora profile"}}, ""},
        ProfileCase{"description marker in any case",
                    {{"ii", "kora-edge", "1", "Kora Edge Meta-Package"}},
                    "kora-edge"},
        ProfileCase{"first in name order",
                    {{"ii", "kora-zeta", "1", "zeta profile"}, {"ii", "kora-beta", "1", "beta METAPACKAGE"}},
                    "kora-beta"},
        ProfileCase{"only kora- packages", {{"ii", "other-stack", "1", "a profile"}}, ""},
        ProfileCase{"a later record of the name replaces",
                    {{"ii", "kora-edge", "1", "edge profile"}, {"ii", "kora-edge", "2", "plain"}},
                    ""}));

}  // namespace
}  // namespace kora_installer::utils::infrastructure
