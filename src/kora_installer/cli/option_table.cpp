/*
 * Builds the command line of the installer as plain data and hands it out through option_table().
 * Two small helpers make the common rows, two builders put the rows into titled groups, and
 * option_table() joins the groups with the program name, version text and help layout. Nothing is
 * parsed or checked here: a row only tells the parser which kind of value to take and under which
 * dest to store it. The order of rows and groups matters, because it is both the definition order
 * and the order of the help page.
 */
#include "kora_installer/cli/option_table.hpp"

#include <utility>

#include "kora_installer/cli.hpp"

namespace kora_installer::cli {
namespace {

// The values are matched to OptionSpec by position (names, dest, kind, help, metavar, choices,
// hidden), so reordering the fields of that struct means changing this line, valued() and the rows
// written out in full.
OptionSpec flag(std::vector<std::string> names, std::string dest, std::string help, bool hidden = false) {
    return {std::move(names), std::move(dest), OptionKind::kFlag, std::move(help), std::nullopt, {}, hidden};
}

// Without a metavar the placeholder comes from dest, so "image_bundle" is shown as IMAGE_BUNDLE;
// pass one when dest reads badly there. Choices stay empty and the row is always visible, so an
// integer choice or a hidden valued option has to be written out in full.
OptionSpec valued(OptionKind kind, std::vector<std::string> names, std::string dest, std::string help,
                  std::optional<std::string> metavar = std::nullopt) {
    return {std::move(names), std::move(dest), kind, std::move(help), std::move(metavar), {}, false};
}

// Long options may be shortened to an unambiguous prefix, so each new name can break abbreviations
// that worked before: "--com" reaches --compare, but "--co" fits --config-file as well. Names in
// the Redfish group share the same space.
OptionGroup general_options() {
    using enum OptionKind;
    // The dest strings are the keys under which callers look up the parsed values, and they need
    // not match the option: --pldm is stored as "pldm_bundle". --activate is spelled out because
    // it carries choices, here 0 and 1. Requirements named in the help texts, such as --pldm
    // needing --dpu-bmc, have no field in OptionSpec, so the table cannot enforce them. An empty
    // help text goes with hidden set to true, which keeps the row off the help page.
    return {
        "options",
        std::nullopt,
        {
            {{"-h", "--help"}, "help", kHelp, "show this help message and exit", std::nullopt, {}, false},
            valued(kText, {"-b", "--image-bundle"}, "image_bundle",
                   "Image bundle to install, can be vt-bundle or vt-fwbundle image."),
            valued(kList, {"-r", "--tbus"}, "tbus",
                   "TBUS device(s) to install on (e.g. --tbus tbus0 tbus1 tbus2). Only the specified "
                   "devices will be targeted."),
            valued(kText, {"-c", "--config-file"}, "config_file", "Configuration file for all devices"),
            valued(kText, {"-p", "--psid"}, "psid",
                   "PSID to install on. Use when wish to install on specific PSID"),
            valued(kText, {"-d", "--device"}, "device",
                   "Target a specific device by its PDT path (e.g. /dev/pdt/dv49155_pciconf0). Works for "
                   "VT2/VT3/VT4.",
                   "PDT_DEV"),
            valued(kList, {"--exclude"}, "exclude",
                   "Devices to exclude from the operation. Accepts TBUS device names (e.g. tbus0) and/or "
                   "PDT device paths (e.g. /dev/pdt/dv49155_pciconf0). Example: --exclude tbus0 "
                   "/dev/pdt/dv49155_pciconf1"),
            flag({"--skip-restricted"}, "skip_restricted",
                 "Skip restricted devices that have no TBUS ownership on this host instead of failing the "
                 "run."),
            {{"-v", "--version"}, "version", kVersion, "script version", std::nullopt, {}, false},
            flag({"--show-target-fw"}, "show_target_fw",
                 "Extract and display target firmware versions from the image bundle and exit"),
            flag({"--compare"}, "compare",
                 "Compare current device firmware versions with the provided image bundle versions and "
                 "exit. Note: Not supported on VT2 devices."),
            flag({"--show-running-fw"}, "show_running_fw",
                 "Display current firmware versions of all available devices and exit. Note: Not "
                 "supported on VT2 devices."),
            flag({"--show-kora-info"}, "show_kora_info",
                 "Display Kora components information of DPU, as extracted from FW register of all "
                 "available devices and exit. Note: Not supported on VT2 devices."),
            flag({"--show-kora-host-info"}, "show_kora_host_info",
                 "Display Kora package(s) installed on this host and exit. Read-only, no DPU interaction."),
            flag({"--runtime"}, "runtime",
                 "Enable runtime upgrade mode (requires qemu-aarch64-static). Note: Not supported on VT2 "
                 "devices."),
            flag({"--deferred"}, "deferred",
                 "Enable deferred upgrade mode (requires qemu-aarch64-static). Use with --activate 1 to "
                 "activate immediately after install. Note: Not supported on VT2 devices."),
            {{"--activate"},
             "activate",
             kIntChoice,
             "Control activation. Use --activate 1 with --deferred for immediate activation, or standalone "
             "--activate 1 (without bundle) for activation-only mode. Note: Not supported on VT2 devices.",
             std::nullopt,
             {0, 1},
             false},
            valued(kText, {"--pldm"}, "pldm_bundle",
                   "PLDM firmware package (.fwpkg). On a NIC-mode device the NIC firmware is burned "
                   "in-band via ignis; on a DPU-mode device it is staged out-of-band over the BMC Redfish "
                   "API (requires --dpu-bmc, --bmc-user, --bmc-password).",
                   "FWPKG"),
            valued(kText, {"--export-yaml"}, "export_yaml",
                   "Save an additional copy of YAML results to specified directory. YAML results are always "
                   "saved to the log directory regardless of this flag.",
                   "DIRECTORY_PATH"),
            flag({"--check-config-changes"}, "check_config_changes", "", true),
        }};
}

OptionGroup redfish_options() {
    using enum OptionKind;
    // --dpu-bmc is an append option and takes one host per occurrence: two hosts need "--dpu-bmc a
    // --dpu-bmc b", whereas --tbus accepts several words after one option. The default user
    // "admin" stands in the help text only. OptionSpec holds no defaults, and an option that was
    // not given has no entry in the result, so the code reading bmc_user has to supply it.
    return {
        "Redfish OOB (VT4 BMC)",
        "Out-of-band OS install and firmware staging via the BMC Redfish API. Mutually exclusive with "
        "in-band flags (--image-bundle, --tbus, etc.).",
        {
            valued(kAppend, {"--dpu-bmc"}, "dpu_bmc", "BMC hostname or IP address.", "HOST"),
            valued(kText, {"--bmc-user"}, "bmc_user", "BMC username for Basic auth (default: admin).",
                   "USER"),
            valued(kText, {"--bmc-password"}, "bmc_password", "BMC password for Basic auth.", "PASSWORD"),
            valued(kText, {"--iso"}, "iso",
                   "OS image to install via the BMC VirtualMedia. Accepts either: (1) an http(s):// URL "
                   "\u2014 verified reachable and handed to the BMC as-is (BMC pulls directly); or (2) a "
                   "local filesystem path \u2014 kora-installer serves it over an ephemeral HTTP server on "
                   "a free port for the BMC to pull (no manual web server needed).",
                   "ISO_OR_URL"),
            valued(kText, {"--iso-cidata"}, "iso_cidata",
                   "Cloud-init CIDATA config ISO to install alongside --iso.", "ISO"),
            flag({"--pldm-force"}, "pldm_force",
                 "Force PLDM staging to apply all images, bypassing the BMC's version/compatibility checks "
                 "(UpdateParameters ForceUpdate=true). DANGEROUS \u2014 recovery/downgrade use only; "
                 "requires --pldm."),
            flag({"--no-boot-override"}, "no_boot_override", "", true),
            flag({"--no-reset"}, "no_reset", "", true),
        }};
}

}  // namespace

// The reference stays valid until the program ends, and every call returns the same object.
const ParserSpec& option_table() {
    // A local static is built on the first call, once even if several threads arrive together. The
    // layout raises max_help_position from its default of 24 to 50: "--export-yaml DIRECTORY_PATH"
    // takes 28 characters, 30 with the indent, which is over 24 but well under 50. Designated
    // initialisers must keep the order in which HelpLayout declares its fields.
    static const ParserSpec spec{std::string(PROGRAM_NAME),
                                 "Upgrade Ventaro image bundle",
                                 std::string(PROGRAM_NAME) + " " + std::string(VERSION),
                                 HelpLayout{.width = 78, .max_help_position = 50, .indent_increment = 2},
                                 {general_options(), redfish_options()}};
    return spec;
}

}  // namespace kora_installer::cli
