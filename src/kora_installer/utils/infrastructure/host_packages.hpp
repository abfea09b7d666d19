// Which Kora packages this host carries, and what host this is. The Kora package names come from the
// local repository of the installed "kora-host" meta-package, intersected with the host's package
// database. Only reads; prints and logs nothing: every outcome shows in the returned values.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kora_installer::utils::infrastructure {

inline constexpr std::string_view KORA_REPO_PATH_TEMPLATE = "/usr/share/kora-host-{version}/repo";
inline constexpr std::string_view OS_RELEASE_PATH = "/etc/os-release";
// Highest level first: a higher profile pulls the lower ones in, so the first installed is the chosen one.
inline constexpr std::array<std::string_view, 5> KORA_PROFILE_PACKAGES = {
    "kora-all", "kora-networking", "kora-ofed", "kora-devel", "kora-runtime"};

// One package of the Kora name set as the package database lists it.
struct HostPackage {
    std::string status;  // "ii", "rc", ... (dpkg); always "ii" on rpm hosts
    std::string name;
    std::string version;  // dpkg's full version; rpm's version without the release
    std::string summary;
    bool operator==(const HostPackage&) const = default;
};

// The host facts; each empty when the host does not provide it.
struct HostInfo {
    std::string os;                 // PRETTY_NAME of /etc/os-release
    std::string kernel;             // uname release
    std::string arch;               // uname machine
    std::string hostname;           // uname nodename
    std::string kora_host_version;  // dpkg's version or rpm's version-release of "kora-host"
    std::string profile;            // the installed Kora profile meta-package
};

struct KoraHostPackages {
    std::optional<std::string> package_manager;  // "dpkg", "rpm", or absent when neither is on PATH
    std::vector<HostPackage> packages;           // ascending by name (code point order, stable)
    std::vector<std::string> sources;            // repository directories the names came from, "/"-ended
    HostInfo host_info;
};

using KoraNameSet = std::unordered_set<std::string>;

// Names, sources and version of the installed "kora-host" repository.
struct KoraRepoNames {
    KoraNameSet names;
    std::vector<std::string> sources;
    std::string version;
};

KoraHostPackages get_kora_host_packages();

// "dpkg" when an executable "dpkg-query" is on PATH, else "rpm" when "rpm" is; nothing is run.
std::optional<std::string> detect_package_manager();

// os, kernel, arch and hostname; kora_host_version and profile stay empty.
HostInfo get_host_system_info();

// The steps of get_kora_host_packages, one per package manager.
namespace detail {
KoraRepoNames kora_package_names_from_dpkg_repo();
std::vector<HostPackage> query_dpkg_installed(const KoraNameSet& kora_names);
KoraRepoNames kora_package_names_from_rpm_repo();
std::vector<HostPackage> query_rpm_installed(const KoraNameSet& kora_names);
// The first installed profile of KORA_PROFILE_PACKAGES; failing that the first installed "kora-" package
// in name order whose summary calls it a profile or meta-package; else "".
std::string detect_profile(const std::vector<HostPackage>& packages);
}  // namespace detail

// For tests: the repository root with "{version}" in it, and the os-release file.
void set_kora_repo_path_template_for_tests(const std::string& path_template);
void set_os_release_path_for_tests(const std::string& path);

}  // namespace kora_installer::utils::infrastructure
