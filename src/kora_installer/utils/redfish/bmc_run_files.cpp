// The per-BMC folder's files and the YAML result documents. Every writer is best effort: a failure is
// logged and swallowed, so a full disk never changes what a flow reports. The run's registered secrets are
// scrubbed from each value before it is put into a file's lines or a document (the YAML writer scrubs its
// own), never from the finished text: a mask put over a time stamp or into YAML breaks the file.
#include <time.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/infrastructure/log_tree.hpp"
#include "kora_installer/utils/infrastructure/logging_utils.hpp"
#include "kora_installer/utils/infrastructure/secret_registry.hpp"
#include "kora_installer/utils/output/yaml_writer.hpp"
#include "kora_installer/utils/redfish/redfish_orchestration.hpp"

namespace kora_installer::utils::redfish {
namespace {

namespace fs = std::filesystem;

infrastructure::Logger& logger() {
    return infrastructure::get_logger(ORCHESTRATION_LOGGER);
}

// Absent and empty values both become "N/A". The document builders below compare against that same
// text to decide whether a version exists, so changing it here means changing it there.
std::string shown(const std::optional<std::string>& value) {
    return value && !value->empty() ? *value : std::string("N/A");
}

std::string scrubbed(const std::string& value) {
    return infrastructure::scrub_registered_secrets(value);
}

// A value of a text file's line, as shown there.
std::string scrubbed(const std::optional<std::string>& value) {
    return scrubbed(shown(value));
}

// Replaces an existing file, and binary mode keeps the line breaks as given. It throws on failure
// and leaves the catching and logging to the writers that call it.
void write_text(const std::string& path, const std::vector<std::string>& pieces) {
    const std::string text = core::join(pieces, "");
    std::ofstream out(path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out) throw std::runtime_error("cannot open " + path + " for writing");
    out << text;
    // Closed by hand so that the check below also sees a failure to flush the last buffered bytes,
    // such as on a full disk; the stream's destructor would swallow it.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::mutex g_timings_mutex;
FlowTimings g_timings;

}  // namespace

const FlowTimings& flow_timings() {
    std::lock_guard lock(g_timings_mutex);
    return g_timings;
}
void set_flow_timings_for_tests(FlowTimings timings) {
    std::lock_guard lock(g_timings_mutex);
    g_timings = std::move(timings);
}

std::string local_time_text(const char* format) {
    const time_t now = ::time(nullptr);
    struct tm local {};
    // localtime_r fills the caller's own struct, whereas localtime would hand out a static one
    // shared between threads.
    localtime_r(&now, &local);
    std::array<char, 64> buffer{};
    // strftime returns 0 when the result does not fit in the 64 bytes, which gives an empty
    // string. The longest format used in this file, "%Y-%m-%d %H:%M:%S", needs 19 characters.
    const std::size_t n = std::strftime(buffer.data(), buffer.size(), format, &local);
    return std::string(buffer.data(), n);
}

std::string event_line(const std::string& message) {
    return "[" + local_time_text("%H:%M:%S") + "] " + scrubbed(message);
}

// Makes a host usable inside a file name: "bmc.lab:443" becomes "bmc_lab_443". The folder lookup
// and the file contents still use the host as it was given.
std::string _host_safe(const std::string& host) {
    std::string out = host;
    for (char& c : out)
        if (c == '.' || c == ':') c = '_';
    return out;
}

// Builds the path without opening the file. If the BMC's folder cannot be resolved the result is
// nullopt, so the caller must be ready to go on without this log.
std::optional<std::string> _redfish_json_log_path(const std::string& host) {
    try {
        const std::string dir = infrastructure::get_bmc_log_dir(host);
        return (fs::path(dir) /
                ("redfish_" + _host_safe(host) + "_" + local_time_text("%Y%m%d_%H%M%S") + ".jsonl"))
            .string();
    } catch (const std::exception& error) {
        logger().debug("could not resolve redfish json log path for {}: {}", host, error.what());
        return std::nullopt;
    }
}

void _write_bmc_event_log(const std::string& host, const std::string& operation,
                          const std::vector<std::string>& events) {
    try {
        const std::string dir = infrastructure::get_bmc_log_dir(host);
        const std::string path = (fs::path(dir) / ("BMC_" + _host_safe(host) + "_" + operation + "_" +
                                                   local_time_text("%Y%m%d_%H%M%S") + ".log"))
                                     .string();
        // The events are joined as they come, without another scrub: BmcAttempt passes each
        // through event_line, which has already scrubbed the message and put the time in front.
        // With no events, the header is followed by an empty line.
        write_text(path, {"BMC host: " + scrubbed(host) + "\nOperation: " + operation + "\n\n",
                          core::join(events, "\n"), "\n"});
        logger().debug("[{}] event log written to {}", host, path);
    } catch (const std::exception& error) {
        logger().warning("[{}] could not write event log: {}", host, error.what());
    }
}

// Writes one small file per component and kind, so four components give eight files. The try
// surrounds both loops: the first write that fails ends the snapshot, and the files written before
// it stay.
void _write_fw_snapshot(const std::string& host, const Inventory& inv, const std::string& phase) {
    try {
        const std::string dir = infrastructure::get_bmc_log_dir(host);
        // Taken once before the loops, so the files of one snapshot share a stamp even if the
        // clock ticks over while they are written.
        const std::string stamp = local_time_text("%Y%m%d_%H%M%S");
        const std::string hs = _host_safe(host);
        for (const auto& [component, slots] : inv.fw_versions()) {
            // The first pair's type is spelled out so that the list's element type can be deduced;
            // the second pair converts to it. An absent version still gets its file, with "N/A" as
            // the version.
            for (const auto& [kind, value] :
                 {std::pair<std::string, std::optional<std::string>>{"running", slots.running},
                  {"pending", slots.pending}}) {
                const std::string name =
                    "BMC_" + hs + "_" + component + "_" + phase + "_" + kind + "_" + stamp + ".log";
                write_text(
                    (fs::path(dir) / name).string(),
                    {"BMC host: " + scrubbed(host) + "\n", "Component: " + scrubbed(component) + "\n",
                     "Phase: " + phase + "\n", "Kind: " + kind + "\n", "Version: " + scrubbed(value) + "\n"});
            }
        }
    } catch (const std::exception& error) {
        logger().debug("[{}] could not write FW snapshot ({}): {}", host, phase, error.what());
    }
}

void _write_discovery_log(const std::string& host, const Inventory& inv) {
    try {
        const std::string dir = infrastructure::get_bmc_log_dir(host);
        const std::string path = (fs::path(dir) / ("BMC_" + _host_safe(host) + "_redfish_discovery_" +
                                                   local_time_text("%Y%m%d_%H%M%S") + ".log"))
                                     .string();
        // The lines are gathered in memory and written in one go at the end, so an exception while
        // reading the inventory leaves no half-written log.
        std::vector<std::string> lines = {
            "BMC host: " + scrubbed(host),
            "Timestamp: " + local_time_text("%Y-%m-%d %H:%M:%S"),
            "",
            "=== Identity ===",
            "PSID          : " + scrubbed(inv.psid()),
            "Part Number   : " + scrubbed(inv.part_number()),
            "Serial Number : " + scrubbed(inv.serial_number()),
            "Device Mode   : " + scrubbed(inv.device_mode()),
            "",
            "=== BMC Firmware ===",
            "FirmwareVersion : " + scrubbed(inv.bmc_firmware_version()),
            "Manager ID      : " + scrubbed(inv.bmc_manager_id()),
            "",
            "=== System ===",
            "System ID  : " + scrubbed(inv.system_id()),
            "Chassis ID : " + scrubbed(inv.chassis_id()),
            "",
            "=== FirmwareInventory ===",
        };
        for (const auto& [component, slots] : inv.fw_versions()) {
            std::string key = scrubbed(component);
            // Pads to six columns so the versions line up: "nic" gets three spaces. A longer key
            // is kept whole and pushes its line to the right. The padding follows the scrub, so it
            // is measured on the text that is really shown.
            if (key.size() < 6) key.append(6 - key.size(), ' ');
            lines.push_back("  " + key + " running=" + scrubbed(slots.running) +
                            "  pending=" + scrubbed(slots.pending));
        }
        lines.insert(lines.end(), {"", "=== OS Install Targets ===",
                                   "OS Image Target  : " + scrubbed(inv.os_image_target()),
                                   "OS Config Target : " + scrubbed(inv.os_config_target()),
                                   "Multipart URI    : " + scrubbed(inv.multipart_push_uri())});
        write_text(path, {core::join(lines, "\n") + "\n"});
        logger().debug("[{}] discovery log written to {}", host, path);
    } catch (const std::exception& error) {
        logger().debug("[{}] could not write discovery log: {}", host, error.what());
    }
}

// ---- result documents ----

Json fw_versions_json(const FwVersions& versions) {
    // Keeps the inventory's own component keys and tells an absent version (null) from an empty
    // one (an empty text), a difference that _fw_versions_from_inv drops by showing both as "N/A".
    Json out = Json::object();
    for (const auto& [component, slots] : versions) {
        Json entry = Json::object();
        entry["running"] = slots.running ? Json(*slots.running) : Json(nullptr);
        entry["pending"] = slots.pending ? Json(*slots.pending) : Json(nullptr);
        out[component] = entry;
    }
    return out;
}

// Converts the inventory to a fixed set of four display names, whatever it holds: a component it
// lacks still gets an entry with "N/A" twice, and one outside the table is left out. A "nic" slot
// running 1.2 with nothing pending becomes NIC_FW with Running "1.2" and Pending "N/A".
Json _fw_versions_from_inv(const Inventory& inv) {
    static const std::array<std::pair<const char*, const char*>, 4> kDisplay{
        {{"SoC_FW", "soc"}, {"NIC_FW", "nic"}, {"BMC", "bmc"}, {"CEC", "cec"}}};
    Json out = Json::object();
    for (const auto& [display, key] : kDisplay) {
        const FwSlots* slots = inv.fw_versions().get(key);
        Json entry = Json::object();
        entry["Running"] = shown(slots ? slots->running : std::nullopt);
        entry["Pending"] = shown(slots ? slots->pending : std::nullopt);
        out[display] = entry;
    }
    return out;
}

namespace {

// Each step of the lookup may fail: a map that is not an object, a missing component or kind, and
// a value that is not text all give "N/A". This is how the empty map of an attempt that never read
// back its versions passes through without special handling.
std::string display_value(const Json& map, const char* component, const char* kind) {
    if (!map.is_object()) return "N/A";
    const auto entry = map.find(component);
    if (entry == map.end() || !entry->is_object()) return "N/A";
    const auto value = entry->find(kind);
    return value != entry->end() && value->is_string() ? value->get<std::string>() : std::string("N/A");
}

// The name under which a card's block stands in a document: its serial number, or the host when
// that is absent or empty. The lists in the document refer to the block by this same key.
std::string device_key(const std::string& host, const Inventory& inv) {
    return inv.serial_number() && !inv.serial_number()->empty() ? *inv.serial_number() : host;
}

void put_identity(Json& block, const std::string& host, const Inventory& inv) {
    block["BMC_Host"] = host;
    block["PSID"] = shown(inv.psid());
    block["Part_Number"] = shown(inv.part_number());
    block["Serial_Number"] = shown(inv.serial_number());
    block["Mode"] = shown(inv.device_mode());
    block["Type"] = "VT4";
}

// These must be spelled like the display names in _fw_versions_from_inv, since display_value looks
// versions up by them; a name that differs would show as "N/A" instead of failing.
constexpr std::array<const char*, 4> kDisplayKeys{"SoC_FW", "NIC_FW", "BMC", "CEC"};

// The shared body of the ISO and PLDM documents, which differ in the file prefix, the name of the
// success counter and the names of the two lists. A "skipped" card gives total 1, success 0 and
// failed 0 and stands in neither list, yet it still has its own block under its key.
void export_results(const char* prefix, const char* counted, const char* good_list, const char* bad_list,
                    const std::string& host, const Inventory& inv, const Json& pre_fw, const Json& post_fw,
                    const std::string& status, const std::optional<std::string>& error,
                    const std::optional<std::string>& export_dir) {
    const bool good = status == "success";
    // Any status other than "success" and "skipped" counts as failed, including one this code does
    // not know.
    const bool bad = status != "success" && status != "skipped";
    auto [key, entry] = _build_redfish_device_entry(host, inv, pre_fw, post_fw, status, error);
    Json stats = Json::object();
    stats["total"] = 1;
    stats[counted] = good ? 1 : 0;
    stats["failed"] = bad ? 1 : 0;
    Json summary = Json::object();
    summary["Statistics"] = stats;
    // Both lists are first set to null, so a reader finds both keys whatever the outcome; at most
    // one of them is filled below.
    summary[good_list] = nullptr;
    summary[bad_list] = nullptr;
    if (good) summary[good_list] = Json::object({{key, Json::object({{"BMC_Host", host}, {"Type", "VT4"}})}});
    if (bad) {
        Json failed = Json::object();
        failed["BMC_Host"] = host;
        failed["Type"] = "VT4";
        // A failed card is listed with "unknown" when no error text came along, whereas its own
        // block leaves the Error key out in that case.
        failed["Error"] = error && !error->empty() ? *error : std::string("unknown");
        summary[bad_list] = Json::object({{key, failed}});
    }
    Json document = Json::object();
    document["Summary"] = summary;
    document["Device"] = Json::array({key});
    document[key] = entry;
    _save_redfish_yaml(document, prefix, host, export_dir);
}

}  // namespace

// Builds the card's block and returns it with its key, so that the caller can use one key for the
// lists and the block. Versions that are "N/A" are left out, except the pre-upgrade running one,
// which is written for each component.
std::pair<std::string, Json> _build_redfish_device_entry(const std::string& host, const Inventory& inv,
                                                         const Json& pre_fw, const Json& post_fw,
                                                         const std::string& status,
                                                         const std::optional<std::string>& error) {
    Json entry = Json::object();
    put_identity(entry, host, inv);
    entry["Status"] = status;
    if (error && !error->empty()) entry["Error"] = *error;
    for (const char* component : kDisplayKeys) {
        const std::string pre_running = display_value(pre_fw, component, "Running");
        const std::string pre_pending = display_value(pre_fw, component, "Pending");
        const std::string post_running = display_value(post_fw, component, "Running");
        const std::string post_pending = display_value(post_fw, component, "Pending");
        Json block = Json::object();
        block["Pre Upgrade"] = pre_running;
        if (pre_pending != "N/A") block["Pre Upgrade (Pending)"] = pre_pending;
        // Without a running version after the change, no post-upgrade key is written, not even for
        // a pending version.
        if (post_running != "N/A") {
            // Running 1.2 with pending 1.3 gives the two separate keys; pending 1.2 or "N/A" gives
            // the single "Post Upgrade" key with 1.2, since nothing is left waiting to take
            // effect.
            if (post_pending != "N/A" && post_pending != post_running) {
                block["Post Upgrade (Running)"] = post_running;
                block["Post Upgrade (Pending)"] = post_pending;
            } else {
                block["Post Upgrade"] = post_running;
            }
        }
        entry[component] = block;
    }
    return {device_key(host, inv), entry};
}

void _save_redfish_yaml(const Json& data, const std::string& prefix, const std::string& host,
                        const std::optional<std::string>& export_dir) {
    try {
        const std::string name =
            prefix + "_" + _host_safe(host) + "_" + local_time_text("%Y%m%d_%H%M%S") + ".yaml";
        const fs::path path = fs::path(infrastructure::get_log_dir()) / name;
        // The text is rendered before the file is opened, so a value the YAML writer rejects
        // leaves no empty file behind.
        const std::string text = output::write_yaml(data);
        write_text(path.string(), {text});
        logger().debug("[{}] YAML written to {}", host, path.string());
        // The copy comes second: if it fails, the warning below is logged, but the document in the
        // log folder is already complete and stays there.
        if (export_dir && !export_dir->empty()) {
            // As in-band: the copy goes only into a directory that exists, never over a file.
            if (!fs::is_directory(*export_dir))
                throw std::runtime_error("export directory does not exist: " + *export_dir);
            const fs::path target = fs::path(*export_dir) / name;
            fs::copy_file(path, target, fs::copy_options::overwrite_existing);
            // copy_file does not carry the modification time over, so it is set afterwards, once
            // the contents are in place.
            fs::last_write_time(target, fs::last_write_time(path));
            fs::permissions(target, fs::status(path).permissions());
            logger().debug("[{}] YAML also copied to {}", host, *export_dir);
        }
    } catch (const std::exception& error) {
        logger().warning("[{}] could not write YAML ({}): {}", host, prefix, error.what());
    }
}

void export_redfish_running_fw_to_yaml(const std::string& host, const Inventory& inv,
                                       const std::optional<std::string>& export_dir) {
    const Json display = _fw_versions_from_inv(inv);
    Json current = Json::object();
    Json pending = Json::array();
    for (const char* component : kDisplayKeys) {
        const std::string running = display_value(display, component, "Running");
        const std::string pend = display_value(display, component, "Pending");
        // Noted before the running version is checked, so a component with only a pending version
        // is still named in Pending_versions although it gets no line in Current_Firmware.
        if (pend != "N/A") pending.push_back(component);
        if (running == "N/A") continue;
        // Unlike the upgrade documents, this does not compare the two versions: running 1.2 with
        // pending 1.2 still gives both keys.
        if (pend != "N/A") {
            current[std::string(component) + " (Running)"] = running;
            current[std::string(component) + " (Pending)"] = pend;
        } else {
            current[component] = running;
        }
    }
    Json block = Json::object();
    put_identity(block, host, inv);
    // With nothing pending the value is false instead of an empty list, so a reader must accept
    // either type.
    block["Pending_versions"] = pending.empty() ? Json(false) : pending;
    block["Current_Firmware"] = current;
    const std::string key = device_key(host, inv);
    Json document = Json::object();
    document["Devices"] = Json::array({key});
    document[key] = block;
    _save_redfish_yaml(document, "running_firmware", host, export_dir);
}

// Has the ResultsExport signature, so a BmcFlowKind can point to it. "matching" is counted from
// the status alone; the versions before and after are written out but not compared here.
void export_redfish_iso_results_to_yaml(const std::string& host, const Inventory& inv, const Json& pre_fw,
                                        const Json& post_fw, const std::string& status,
                                        const std::optional<std::string>& error,
                                        const std::optional<std::string>& export_dir) {
    export_results("iso_upgrade_results", "matching", "Matching_Devices", "Not_Matching_Devices", host, inv,
                   pre_fw, post_fw, status, error, export_dir);
}

// The PLDM counterpart with the same signature: a "success" status is counted as "staged".
void export_redfish_pldm_results_to_yaml(const std::string& host, const Inventory& inv, const Json& pre_fw,
                                         const Json& post_fw, const std::string& status,
                                         const std::optional<std::string>& error,
                                         const std::optional<std::string>& export_dir) {
    export_results("pldm_upgrade_results", "staged", "Staged_Devices", "Failed_Devices", host, inv, pre_fw,
                   post_fw, status, error, export_dir);
}

}  // namespace kora_installer::utils::redfish
