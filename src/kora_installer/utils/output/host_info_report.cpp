/*
 * Reports the host's facts and its KORA packages in two forms, a console report with a status as
 * its result and a document saved as YAML. Both tell three cases apart: no package manager, no
 * packages, and packages found, with the package manager tested first. Nothing is queried here;
 * all the facts arrive as arguments. The sources appear only in the document, since the console
 * report ignores them.
 */
#include "kora_installer/utils/output/host_info_report.hpp"

#include <string_view>

#include "kora_installer/utils/output/export.hpp"
#include "kora_installer/utils/output/report_console.hpp"

namespace kora_installer::utils::output {
namespace {

using infrastructure::HostInfo;
using infrastructure::HostPackage;

// Shows `missing` in place of an empty value. The labels bring their own padding, 17 characters
// each, to line the values up in one column; a new label needs the same width.
void print_fact(std::string_view label, const std::string& value, std::string_view missing = "N/A") {
    print(ConsoleLine(label).foreign(value.empty() ? std::string(missing) : value));
}

// Only the status "ii", dpkg's mark for an installed package, counts as installed. Statuses "ii",
// "ii" and "rc" give "SUMMARY: 2 KORA package(s) installed (1 other state(s)).", and the bracket
// is dropped when every package is installed.
std::string installed_summary(const std::vector<HostPackage>& packages) {
    std::size_t installed = 0;
    for (const auto& package : packages) installed += package.status == "ii" ? 1 : 0;
    // The installed packages are a subset of the list, so this unsigned subtraction cannot wrap.
    const std::size_t others = packages.size() - installed;
    std::string summary = "SUMMARY: " + std::to_string(installed) + " KORA package(s) installed";
    if (others != 0) summary += " (" + std::to_string(others) + " other state(s))";
    return summary + ".";
}

void print_package_table(const std::vector<HostPackage>& packages) {
    std::vector<ReportRow> rows;
    for (const auto& package : packages)
        rows.push_back({package.status, package.name, package.version, package.summary});
    print_report_table(rows, {"Status", "Package", "Version", "Description"});
}

}  // namespace

// Returns 0 when packages were listed, 1 when there are none and 2 without a package manager. Each
// return prints the closing rule itself, so a further exit has to do so too.
int display_kora_host_info(const std::optional<std::string>& package_manager,
                           const std::vector<HostPackage>& packages,
                           const std::vector<std::string>& /*sources*/, const HostInfo& host_info) {
    print("\n" + EQUALS_RULE);
    print("KORA HOST INFORMATION");
    print(EQUALS_RULE);
    print_fact("Host OS:         ", host_info.os);
    print_fact("Kernel:          ", host_info.kernel);
    print_fact("Architecture:    ", host_info.arch);
    print_fact("Hostname:        ", host_info.hostname);
    // Tested only after the general host facts are out, so those are shown on an unsupported host
    // as well.
    if (!package_manager) {
        print("\nERROR: No supported package manager found on this host.");
        print("       Expected one of: rpm, dpkg-query.");
        print(EQUALS_RULE);
        return 2;
    }
    // The empty `missing` text leaves an empty name blank, where the default would print "N/A".
    print_fact("Package manager: ", *package_manager, "");
    print_fact("KORA version:    ", host_info.kora_host_version, "Not installed");
    print_fact("KORA profile:    ", host_info.profile);
    if (packages.empty()) {
        print("\nNo KORA packages installed on this host.");
        print(EQUALS_RULE);
        return 1;
    }
    print();
    print_package_table(packages);
    const std::string summary = installed_summary(packages);
    print("\n" + summary);
    print(EQUALS_RULE);
    return 0;
}

YamlDocument build_kora_host_info_document(const std::optional<std::string>& package_manager,
                                           const std::vector<HostPackage>& packages,
                                           const std::vector<std::string>& sources,
                                           const HostInfo& host_info) {
    // The package manager is tested before the list, as on the console: with neither a manager nor
    // packages the status is "Unsupported", not "Not_Installed".
    const char* status = !package_manager ? "Unsupported" : (packages.empty() ? "Not_Installed" : "Success");
    YamlDocument summary = YamlDocument::object();
    summary["Package_Manager"] =
        package_manager && !package_manager->empty() ? *package_manager : "unsupported";
    summary["Status"] = status;
    // Counts packages in any state, whereas the console's summary line separates the installed
    // ones from the rest.
    summary["Total"] = packages.size();

    YamlDocument package_list = YamlDocument::array();
    for (const auto& package : packages) {
        YamlDocument entry = YamlDocument::object();
        entry["Status"] = package.status;
        entry["Name"] = package.name;
        entry["Version"] = package.version;
        entry["Description"] = package.summary;
        package_list.push_back(std::move(entry));
    }
    YamlDocument host = YamlDocument::object();
    // Host facts are stored as they come, so an empty one stays empty here and does not become the
    // "N/A" or "Not installed" of the console report.
    host["OS"] = host_info.os;
    host["Kernel"] = host_info.kernel;
    host["Architecture"] = host_info.arch;
    host["Hostname"] = host_info.hostname;
    host["KORA_Version"] = host_info.kora_host_version;
    host["KORA_Profile"] = host_info.profile;
    host["Sources"] = sources;
    host["Packages"] = std::move(package_list);

    YamlDocument document = YamlDocument::object();
    document["Summary"] = std::move(summary);
    document["Host"] = std::move(host);
    return document;
}

// A failed write is printed by _save_yaml_to_files and goes no further, so the caller gets no sign
// of it.
void export_kora_host_info_to_yaml(const std::optional<std::string>& package_manager,
                                   const std::vector<HostPackage>& packages,
                                   const std::vector<std::string>& sources, const HostInfo& host_info,
                                   const std::optional<std::string>& export_dir) {
    const YamlDocument document =
        build_kora_host_info_document(package_manager, packages, sources, host_info);
    _save_yaml_to_files(_convert_to_yaml(document), "kora_host_info", export_dir);
}

}  // namespace kora_installer::utils::output
