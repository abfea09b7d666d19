/*
 * Decides whether a parsed record describes a run that can start, and fills in the settings that
 * follow from it. The entry point first refuses company for the standalone option, then chooses
 * between the out-of-band and the in-band checks by whether a BMC was named. Each step returns
 * nothing to let the next one run, or a result that ends the checks. Steps share state through the
 * record: some read fields that an earlier step derived, so their order matters for correctness as
 * well as for which message the user sees.
 */
#include "kora_installer/cli/option_checks.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <utility>

#include "kora_installer/utils/core/paths.hpp"
#include "kora_installer/utils/core/quoted_text.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/installation/process_utils.hpp"

namespace kora_installer::cli {
namespace {

namespace core = utils::core;

// An empty text or list counts as not given.
bool given(const std::optional<std::string>& value) {
    return value && !value->empty();
}
bool given(const std::optional<std::vector<std::string>>& values) {
    return values && !values->empty();
}

// The overload with an error code does not throw; a path that cannot be examined, for instance for
// lack of permission, counts as missing. A directory counts as existing.
bool path_exists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

bool is_directory(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::is_directory(path, ignored);
}

// The message goes without an "Error: " prefix, because the program name and "error: " are put
// before it when it is reported.
CheckResult usage_error(std::string message) {
    return {CheckFailure{CheckFailureKind::kUsageError, std::move(message)}, std::nullopt};
}

// Here the message is complete as it stands, so callers write the "Error: " prefix and any closing
// line end themselves.
CheckResult error_line(std::string message) {
    return {CheckFailure{CheckFailureKind::kErrorLine, std::move(message)}, std::nullopt};
}

// Works on the raw words, because the record cannot show that an option was given with its default
// value.
std::optional<CheckResult> check_standalone_host_info(const Args& args,
                                                      const std::vector<std::string>& words) {
    if (!args.show_kora_host_info) return std::nullopt;
    for (const std::string& word : words) {
        if (offends_host_info_standalone(word))
            return CheckResult{
                CheckFailure{CheckFailureKind::kStandaloneOption,
                             "Error: --show-kora-host-info must be used standalone (only --export-yaml may "
                             "accompany it)."},
                std::nullopt};
    }
    return std::nullopt;
}

std::vector<std::string> in_band_flags_used(const Args& args) {
    // The labels are the texts shown to the user, in this order. An activate value of 0 counts as
    // not used, the same as leaving the option out.
    const std::pair<bool, const char*> flags[] = {
        {given(args.image_bundle), "--image-bundle"},
        {given(args.tbus), "--tbus"},
        {args.runtime, "--runtime"},
        {args.deferred, "--deferred"},
        {args.show_target_fw, "--show-target-fw"},
        {args.compare, "--compare"},
        {args.show_kora_info, "--show-kora-info"},
        {args.activate.value_or(0) != 0, "--activate"},
        {given(args.device), "-d/--device"},
        {args.skip_restricted, "--skip-restricted"},
    };
    std::vector<std::string> used;
    for (const auto& [is_used, label] : flags)
        if (is_used) used.emplace_back(label);
    return used;
}

bool is_remote_address(const std::string& value) {
    const std::string lowered = core::to_lower_ascii(value);
    return lowered.starts_with("http://") || lowered.starts_with("https://");
}

std::optional<CheckResult> check_iso_source(Args& args) {
    // The derived fields are cleared first, so that the outcome depends on --iso alone: nothing
    // set when it is absent, the remote URL for a web address, or the absolute path with
    // auto-serving for a local file.
    args.os_image.reset();
    args.remote_url.reset();
    args.http_server.reset();
    args.auto_serve = false;
    if (!given(args.iso)) return std::nullopt;
    if (is_remote_address(*args.iso)) {
        args.remote_url = args.iso;
        return std::nullopt;
    }
    if (!path_exists(*args.iso)) return usage_error("--iso file not found: " + core::quoted_text(*args.iso));
    // The absolute path goes into its own field; `iso` keeps the text as the user typed it.
    args.os_image = core::absolute_path(*args.iso);
    args.auto_serve = true;
    return std::nullopt;
}

// A host name, an IPv4 address or a bracketed IPv6 address, nothing more: the host goes into URLs, file
// names and log lines.
bool is_bmc_host(const std::string& host) {
    // The size test refuses "[]" before the address is cut out. "[::1]" passes, while a bare "::1"
    // falls through to the name rules and fails on its colons.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        in6_addr address{};
        return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &address) == 1;
    }
    // These are the limits of DNS names: 253 characters for the whole name and, below, 63 for each
    // label.
    if (host.empty() || host.size() > 253) return false;
    std::size_t start = 0;
    while (true) {
        // The minimum turns "no further dot" into the end of the text, which marks the last label.
        const std::size_t end = std::min(host.find('.', start), host.size());
        const std::string_view label(host.data() + start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        // The cast matters because isalnum is undefined for negative values, which bytes above 127
        // have where char is signed.
        for (const char c : label)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
        if (end == host.size()) return true;
        start = end + 1;
    }
}

// Dereferences the list without a test, so it may run only once the BMC option is known to be
// given.
std::optional<CheckResult> check_bmc_host(const Args& args) {
    for (const auto& host : *args.dpu_bmc)
        if (!is_bmc_host(host))
            return usage_error(
                "--dpu-bmc must be a host name, an IPv4 address or a bracketed IPv6 address: " +
                core::quoted_text(host));
    return std::nullopt;
}

// Both images are served under their file names: the BMC would pull the configuration image twice.
std::optional<CheckResult> check_distinct_image_names(const Args& args) {
    // `os_image` is set just for a local --iso, so this check must come after the one that derives
    // it. With a remote image there is nothing to compare.
    if (!given(args.iso_cidata) || !args.os_image) return std::nullopt;
    const std::filesystem::path image_name = std::filesystem::path(*args.os_image).filename();
    // Directories do not matter: /a/seed.iso and /b/seed.iso collide.
    if (std::filesystem::path(*args.iso_cidata).filename() != image_name) return std::nullopt;
    return usage_error("--iso and --iso-cidata have the same file name " +
                       core::quoted_text(image_name.string()) + "; rename one of them");
}

// Expects `dpu_bmc` to hold at least one entry, which the caller ensures through `bmc_mode`.
CheckResult check_out_of_band(Args& args) {
    if (const auto used = in_band_flags_used(args); !used.empty())
        return usage_error("--dpu-bmc cannot be combined with in-band flags: " + core::join(used, ", "));
    if (args.dpu_bmc->size() > 1) return usage_error("only one --dpu-bmc target is supported per invocation");
    if (!given(args.bmc_password))
        return usage_error("--bmc-password is required when --dpu-bmc is specified");
    // Must run before the CIDATA checks below, which read the `remote_url` and `os_image` it sets.
    if (auto failure = check_iso_source(args)) return *failure;
    if (given(args.iso_cidata) && !path_exists(*args.iso_cidata))
        return usage_error("--iso-cidata file not found: " + core::quoted_text(*args.iso_cidata));
    if (given(args.iso_cidata) && !given(args.iso)) return usage_error("--iso-cidata requires --iso");
    if (given(args.iso_cidata) && args.remote_url)
        return usage_error(
            "--iso-cidata must be a local file used with a local --iso path; it is not served when --iso is "
            "a remote URL. Host the OS image locally (auto-served) to use a CIDATA config ISO.");
    if (given(args.pldm_bundle) && !path_exists(*args.pldm_bundle))
        return usage_error("--pldm file not found: " + core::quoted_text(*args.pldm_bundle));
    // This program's own refusals come last, so a command line the checks above refuse gets their message.
    if (auto failure = check_bmc_host(args)) return *failure;
    if (auto failure = check_distinct_image_names(args)) return *failure;
    // Paths are made absolute after the last check, so that the "not found" messages above quote
    // them as typed.
    if (given(args.iso_cidata)) args.iso_cidata = core::absolute_path(*args.iso_cidata);
    if (given(args.pldm_bundle)) args.pldm_bundle = core::absolute_path(*args.pldm_bundle);
    return {};
}

// Runtime and deferred exclude each other and both need a bundle. Activation level 1 may go with a
// bundle in just those two modes.
std::optional<CheckResult> check_upgrade_modes(const Args& args) {
    const bool bundle = given(args.image_bundle);
    if (args.runtime && args.deferred)
        return error_line(
            "Error: --runtime and --deferred cannot be used together.\n"
            "Please use either --runtime or --deferred, not both.\n");
    if (args.deferred && !bundle)
        return error_line(
            "Error: --deferred requires --image-bundle to be provided.\n"
            "Deferred upgrade mode needs a bundle to install.\n");
    if (args.runtime && !bundle)
        return error_line(
            "Error: --runtime requires --image-bundle to be provided.\n"
            "Runtime upgrade mode needs a bundle to install.\n");
    // Comparing an empty optional with 1 gives false, so a run without --activate passes.
    if (args.activate == 1 && bundle && !args.deferred && !args.runtime)
        return error_line(
            "Error: --activate 1 (-a 1) with a bundle requires --deferred or --runtime.\n"
            "Immediate install already reboots, making LFWP redundant.\n");
    return std::nullopt;
}

std::optional<CheckResult> check_in_band_pldm(Args& args) {
    if (!given(args.pldm_bundle)) return std::nullopt;
    if (given(args.image_bundle))
        return error_line("Error: --pldm and --image-bundle cannot be used together.\n");
    if (args.runtime) return error_line("Error: --pldm and --runtime cannot be used together.\n");
    if (args.deferred)
        return error_line(
            "Error: --pldm and --deferred cannot be used together.\n"
            "PLDM NIC FW update is inherently deferred (burns to pending partition).\n");
    // Runs after the conflicts with other options, so a wrong combination is reported even when
    // the file is missing too.
    if (!path_exists(*args.pldm_bundle))
        return error_line("Error: PLDM file '" + *args.pldm_bundle + "' does not exist.");
    args.pldm_bundle = core::absolute_path(*args.pldm_bundle);
    return std::nullopt;
}

// Reads `activation_only_mode`, which must therefore be derived before this is asked.
bool has_mode(const Args& args) {
    return args.show_running_fw || args.show_kora_info || args.show_kora_host_info ||
           args.check_config_changes || given(args.image_bundle) || args.activation_only_mode ||
           given(args.pldm_bundle);
}

std::optional<CheckResult> check_bundle(Args& args) {
    if (!given(args.image_bundle)) return std::nullopt;
    if (!path_exists(*args.image_bundle))
        return error_line("Error: Image bundle file '" + *args.image_bundle + "' does not exist.");
    args.image_bundle = core::absolute_path(*args.image_bundle);
    return std::nullopt;
}

CheckResult check_in_band(Args& args) {
    if (given(args.tbus) && given(args.exclude))
        return usage_error("--tbus and --exclude cannot be used together");
    if (auto failure = check_upgrade_modes(args)) return *failure;
    // "--activate 1" alone sets this and counts as a mode of its own; with a bundle or a PLDM file
    // it stays false. "--activate 0" alone does not set it, so such a run is refused below for
    // having no mode.
    args.activation_only_mode = args.activate == 1 && !given(args.image_bundle) && !given(args.pldm_bundle);
    if (auto failure = check_in_band_pldm(args)) return *failure;
    if (!has_mode(args))
        return usage_error(
            "The -b/--image-bundle argument is required unless using --show-running-fw, --show-kora-info, "
            "--show-kora-host-info, --check-config-changes, --pldm, or --activate 1");
    if (auto failure = check_bundle(args)) return *failure;
    // A value of nothing but blanks becomes empty here, which this file's checks treat as not
    // given.
    if (given(args.psid)) args.psid = core::strip(*args.psid);
    // Placed after the bundle check, so the path handed over is absolute and was found to exist.
    if (given(args.image_bundle) && utils::installation::is_pldm_image(*args.image_bundle))
        return error_line("Error: '" + *args.image_bundle +
                          "' appears to be a PLDM image format.\n"
                          "Kora Installer does not support PLDM image formats.\n"
                          "Please use the standard vt-bundle or vt-fwbundle format instead.");
    if (given(args.config_file) && !path_exists(*args.config_file))
        return error_line("Error: Configuration file '" + *args.config_file + "' does not exist.\n");
    CheckResult result;
    // A missing export directory does not stop the run. The warning is built before the field is
    // cleared, because it quotes the path, and the run then goes on as if no export had been asked
    // for.
    if (given(args.export_yaml) && !is_directory(*args.export_yaml)) {
        result.warning = "Warning: Export directory '" + *args.export_yaml +
                         "' does not exist.\nYAML results will be saved to log directory only.\n";
        args.export_yaml.reset();
    }
    return result;
}

}  // namespace

// Names must match in full: "--export-yaml=/tmp" is allowed, but the abbreviation "--export"
// offends even where the parser would accept it. Words without a leading dash are taken for values
// and pass.
bool offends_host_info_standalone(std::string_view argument) {
    if (!argument.starts_with('-')) return false;
    const std::string_view name = argument.substr(0, argument.find('='));
    return name != "--export-yaml" && name != "--show-kora-host-info";
}

CheckResult check_options(Args& args, const std::vector<std::string>& words) {
    if (auto failure = check_standalone_host_info(args, words)) return *failure;
    // Set before the branch below and on both kinds of run, since it selects which family of
    // checks applies.
    args.bmc_mode = given(args.dpu_bmc);
    // Checked here because the rule holds for both kinds of run.
    if (args.pldm_force && !given(args.pldm_bundle))
        return usage_error("--pldm-force requires --pldm (it has no effect on its own or with --iso alone)");
    return args.bmc_mode ? check_out_of_band(args) : check_in_band(args);
}

}  // namespace kora_installer::cli
