/*
 * Builds the inventory by running package-manager queries through a shell and parsing their text.
 * get_kora_host_packages() drives it: the package manager found selects a dpkg or an rpm pair of
 * steps, the first giving names, directories and a version, the second listing installed packages
 * filtered by those names. Both listings share one line format and therefore one parser. Failures
 * surface as empty fields rather than errors, and an empty name set skips the installed query. The
 * repository template and the os-release path are plain globals read without a lock, so the test
 * setters belong before any concurrent use.
 */
#include "kora_installer/utils/infrastructure/host_packages.hpp"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "kora_installer/utils/core/commands.hpp"
#include "kora_installer/utils/core/text.hpp"

namespace kora_installer::utils::infrastructure {
namespace {

constexpr std::string_view KORA_HOST_PACKAGE = "kora-host";
constexpr std::string_view KORA_PACKAGE_PREFIX = "kora-";
// Kept in lower case because describes_a_profile() lowers the summary before searching it.
constexpr std::array<std::string_view, 3> PROFILE_DESCRIPTION_MARKERS = {"profile", "meta-package",
                                                                         "metapackage"};

// The "\n" inside the single quotes is for the package manager's format language, not for the shell.
constexpr std::string_view DPKG_KORA_HOST_QUERY = "dpkg-query -W kora-host";
constexpr std::string_view DPKG_INSTALLED_QUERY =
    R"(dpkg-query -W -f='${db:Status-Abbrev}|${Package}|${Version}|${binary:Summary}\n')";
constexpr std::string_view RPM_KORA_HOST_QUERY =
    R"(rpm -q --queryformat '%{VERSION}|%{VERSION}-%{RELEASE}\n' kora-host)";
// Ends in a space on purpose: the caller appends the quoted directory and the glob straight after
// it.
constexpr std::string_view RPM_REPO_NAMES_QUERY = R"(rpm -qp --queryformat '%{NAME}\n' )";
// The literal "ii" stands where dpkg reports a state, so is_installed_state() accepts these rows
// and both listings fit parse_installed_listing().
constexpr std::string_view RPM_INSTALLED_QUERY =
    R"(rpm -qa --queryformat 'ii|%{NAME}|%{VERSION}|%{SUMMARY}\n')";

std::string g_kora_repo_path_template(KORA_REPO_PATH_TEMPLATE);
std::string g_os_release_path(OS_RELEASE_PATH);

// With the default template, version "1.2.0" gives "/usr/share/kora-host-1.2.0/repo".
std::string kora_repo_root(std::string_view version) {
    return core::replace_all(g_kora_repo_path_template, "{version}", version);
}

// The lines of a text file as a text-mode read gives them: "\n", "\r\n" and "\r" all end a line.
std::optional<std::vector<std::string>> read_text_lines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    // An empty file is not an error here: it yields an empty list, while nullopt means the file
    // could not be opened or read.
    if (in.bad()) return std::nullopt;
    const std::string text = content.str();
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') {
            line.push_back(text[i]);
            continue;
        }
        // Steps over the "\n" of a "\r\n" pair so that it counts as one line end: "a\r\nb" gives
        // "a" and "b", without an empty line between them.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        lines.push_back(std::move(line));
        line.clear();
    }
    // Keeps a last line that has no line end; a file that does end in one gets no extra empty
    // line.
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

bool is_executable_file(const std::string& path) {
    struct stat info {};
    // The regular-file test matters because directories usually carry the execute bit too. stat()
    // follows symbolic links, so a link to a program counts.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Empty PATH entries (the working directory) are not searched: a root tool must not pick up whatever lies
// in the directory it was started from.
bool is_on_search_path(std::string_view program) {
    const char* path = std::getenv("PATH");
    for (const auto& dir : core::split(path ? path : "/bin:/usr/bin", ":")) {
        if (!dir.empty() && is_executable_file(dir + "/" + std::string(program))) return true;
    }
    return false;
}

bool is_regular_file(const std::string& path) {
    std::error_code ignored;
    // The error_code overload turns a missing or unreachable path into false instead of an
    // exception.
    return std::filesystem::is_regular_file(path, ignored);
}

bool is_directory(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::is_directory(path, ignored);
}

// The "Package:" fields of a Debian package index give the canonical names, which may differ from the
// package file names.
void add_index_package_names(const std::string& index_path, KoraNameSet& names) {
    const auto lines = read_text_lines(index_path);
    if (!lines) return;
    for (const auto& line : *lines) {
        // "Package: kora-runtime" adds "kora-runtime". The match is at the start of the line, so
        // an indented continuation line that mentions the field is passed over.
        if (core::starts_with(line, "Package:")) names.insert(core::strip(line.substr(line.find(':') + 1)));
    }
}

// Lines of "status|name|version|summary"; a "|" inside the summary stays there.
std::vector<HostPackage> parse_installed_listing(std::string_view output, const KoraNameSet& kora_names) {
    std::vector<HostPackage> packages;
    for (const auto& raw : core::splitlines(output)) {
        const std::string line = core::rstrip(raw);
        if (line.empty() || !core::contains(line, "|")) continue;
        // At most three splits, so "ii |kora-devel|1.2|Headers | tools" gives four fields, the
        // last being "Headers | tools". The name must equal an entry of the set exactly, as it is
        // not stripped before the lookup.
        const auto fields = core::split(line, "|", 3);
        if (fields.size() < 4 || !kora_names.contains(fields[1])) continue;
        packages.push_back({core::strip(fields[0]), fields[1], fields[2], core::strip(fields[3])});
    }
    return packages;
}

bool is_installed_state(std::string_view status) {
    const std::string trimmed = core::strip(status);
    // The second letter is dpkg's current state, the first the wanted one: "ii" and "hi" (held)
    // pass, while "rc" (removed, configuration left) does not.
    return trimmed.size() >= 2 && trimmed[1] == 'i';
}

bool describes_a_profile(std::string_view summary) {
    const std::string lowered = core::to_lower_ascii(summary);
    return std::any_of(PROFILE_DESCRIPTION_MARKERS.begin(), PROFILE_DESCRIPTION_MARKERS.end(),
                       [&](std::string_view marker) { return core::contains(lowered, marker); });
}

std::string os_pretty_name() {
    const auto lines = read_text_lines(g_os_release_path);
    if (!lines) return {};
    for (const auto& line : *lines) {
        if (core::starts_with(line, "PRETTY_NAME=")) {
            // The first match wins, and the surrounding quotes go: PRETTY_NAME="Example Linux 9"
            // gives Example Linux 9.
            return core::strip_chars(core::strip(line.substr(line.find('=') + 1)), "\"");
        }
    }
    return {};
}

}  // namespace

namespace detail {

KoraRepoNames kora_package_names_from_dpkg_repo() {
    const auto query = core::run_command(DPKG_KORA_HOST_QUERY);
    if (query.status != 0) return {};
    KoraRepoNames repo;
    for (const auto& raw : core::splitlines(query.output)) {
        const auto fields = core::split(core::strip(raw), "\t");
        // The query sets no format, so dpkg-query prints name, tab, version: "kora-host\t1.2.0"
        // splits into the two fields needed here.
        if (fields.size() < 2 || fields[0] != KORA_HOST_PACKAGE) continue;
        const std::string& version = fields[1];
        // Recorded before the index is looked for, so the version is reported even if its
        // repository is gone. With several lines the first version is kept, while names and
        // sources gather from all that have an index.
        if (repo.version.empty()) repo.version = version;
        const std::string root = kora_repo_root(version);
        const std::string index = root + "/Packages";
        if (!is_regular_file(index)) continue;
        repo.sources.push_back(root + "/pool/");
        add_index_package_names(index, repo.names);
    }
    return repo;
}

std::vector<HostPackage> query_dpkg_installed(const KoraNameSet& kora_names) {
    // The exit status is not looked at; whatever rows were printed are parsed, and no output gives
    // an empty list.
    return parse_installed_listing(core::run_command(DPKG_INSTALLED_QUERY).output, kora_names);
}

KoraRepoNames kora_package_names_from_rpm_repo() {
    const auto query = core::run_command(RPM_KORA_HOST_QUERY);
    if (query.status != 0) return {};
    const auto lines = core::splitlines(core::strip(query.output));
    // rpm can hold several versions of one package; the first line printed decides.
    const std::string first = lines.empty() ? "" : lines.front();
    const auto bar = first.find('|');
    // "1.2|1.2-7" gives version "1.2" and full "1.2-7". Without a bar the whole line becomes the
    // version and full stays empty.
    const std::string version = first.substr(0, bar);
    const std::string full = bar == std::string::npos ? "" : first.substr(bar + 1);
    if (version.empty()) return {};
    // The repository path carries the bare version; the report shows version-release.
    const std::string package_dir = kora_repo_root(version) + "/Packages";
    KoraRepoNames repo;
    repo.version = full;
    // The version is already set, so a host without the repository directory still reports it,
    // with no names and no sources.
    if (!is_directory(package_dir)) return repo;
    repo.sources.push_back(package_dir + "/");
    // The glob stays outside the quotes so that the shell expands it.
    const auto names = core::run_command(std::string(RPM_REPO_NAMES_QUERY) + core::shell_quote(package_dir) +
                                         "/*.rpm 2>/dev/null");
    for (const auto& raw : core::splitlines(names.output)) {
        const std::string name = core::strip(raw);
        // An "error:" line is a message of rpm, not a package name, and must not enter the set.
        // The exit status is ignored, so names that were printed count even if another file
        // failed.
        if (!name.empty() && !core::starts_with(name, "error:")) repo.names.insert(name);
    }
    return repo;
}

std::vector<HostPackage> query_rpm_installed(const KoraNameSet& kora_names) {
    return parse_installed_listing(core::run_command(RPM_INSTALLED_QUERY).output, kora_names);
}

std::string detect_profile(const std::vector<HostPackage>& packages) {
    std::map<std::string, const HostPackage*> installed;  // ordered by code point: std::string compares bytes
    for (const auto& package : packages) {
        // The map points into the caller's vector, which must not change while the map is in use.
        // For a name listed twice, the later installed row replaces the earlier one.
        if (is_installed_state(package.status)) installed[package.name] = &package;
    }
    for (const auto profile : KORA_PROFILE_PACKAGES) {
        if (installed.contains(std::string(profile))) return std::string(profile);
    }
    // Reached if no known profile is installed. An installed "kora-custom" with the summary
    // "Custom Meta-Package" would be returned, unless a name sorting before it also qualifies.
    for (const auto& [name, package] : installed) {
        if (core::starts_with(name, KORA_PACKAGE_PREFIX) && describes_a_profile(package->summary))
            return name;
    }
    return {};
}

}  // namespace detail

std::optional<std::string> detect_package_manager() {
    if (is_on_search_path("dpkg-query")) return "dpkg";
    if (is_on_search_path("rpm")) return "rpm";
    return std::nullopt;
}

HostInfo get_host_system_info() {
    HostInfo info;
    info.os = os_pretty_name();
    struct utsname system {};
    if (::uname(&system) == 0) {
        info.kernel = system.release;
        info.arch = system.machine;
        info.hostname = system.nodename;
    }
    return info;
}

KoraHostPackages get_kora_host_packages() {
    KoraHostPackages result;
    result.host_info = get_host_system_info();
    result.package_manager = detect_package_manager();
    // The host facts are filled in by now, so a host without either package manager still returns
    // them.
    if (!result.package_manager) return result;
    const bool dpkg = *result.package_manager == "dpkg";
    KoraRepoNames repo =
        dpkg ? detail::kora_package_names_from_dpkg_repo() : detail::kora_package_names_from_rpm_repo();
    result.host_info.kora_host_version = repo.version;
    result.sources = std::move(repo.sources);
    // With no names the filter would reject all rows, so the database query is spared; packages
    // and profile stay empty.
    if (repo.names.empty()) return result;
    result.packages =
        dpkg ? detail::query_dpkg_installed(repo.names) : detail::query_rpm_installed(repo.names);
    // The stable sort keeps rows of equal name, such as two versions side by side, in the order
    // the database listed them.
    std::stable_sort(result.packages.begin(), result.packages.end(),
                     [](const HostPackage& a, const HostPackage& b) { return a.name < b.name; });
    result.host_info.profile = detail::detect_profile(result.packages);
    return result;
}

void set_kora_repo_path_template_for_tests(const std::string& path_template) {
    g_kora_repo_path_template = path_template;
}

void set_os_release_path_for_tests(const std::string& path) {
    g_os_release_path = path;
}

}  // namespace kora_installer::utils::infrastructure
