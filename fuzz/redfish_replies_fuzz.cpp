// Feeds arbitrary BMC replies to the services that read them: the inventory walk, the firmware entries,
// the update service, task documents, the PLDM staging driver with its verdict, the ISO install driver,
// the installation monitor and the version gate. Each must end in a result or in a RedfishError, never in
// another exception, a crash or a hang.
//
// Input: the first byte picks the reader (low four bits, modulo the ten readers), whether the last reply
// keeps answering once the others are used up (bit 4) and the reader's variant (bit 5: with a progress
// display, complete package targets, a remote image, stop at OSRunning); the rest is the replies, one per
// request, separated by the byte 0x1e.
// A reply that begins with "!" carries a status line and headers before an empty line:
//   !503\nRetry-After: 2\n\n{"error": {}}
// any other reply is a 200 with that body. Past the replies (or past kMaxRequests) the BMC cannot be
// reached, so every poll loop ends with the input.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/redfish/client.hpp"
#include "kora_installer/utils/redfish/eject_strategy.hpp"
#include "kora_installer/utils/redfish/exceptions.hpp"
#include "kora_installer/utils/redfish/install_monitor.hpp"
#include "kora_installer/utils/redfish/inventory.hpp"
#include "kora_installer/utils/redfish/iso_orchestrator.hpp"
#include "kora_installer/utils/redfish/pldm_orchestrator.hpp"
#include "kora_installer/utils/redfish/pldm_verdict.hpp"
#include "kora_installer/utils/redfish/redfish_orchestration.hpp"
#include "kora_installer/utils/redfish/task_outcome.hpp"
#include "kora_installer/utils/redfish/task_progress.hpp"
#include "kora_installer/utils/redfish/task_waiter.hpp"
#include "kora_installer/utils/redfish/version_gate.hpp"

namespace redfish = kora_installer::utils::redfish;
namespace core = kora_installer::utils::core;
using redfish::Json;

namespace {

constexpr std::size_t kMaxRequests = 48;
constexpr int kMaxMonitorCycles = 24;
constexpr char kSeparator = '\x1e';

struct Files {
    std::string dir;
    std::string package;
    std::string image;
};
Files g_files;

void remove_files() {
    std::error_code ignored;
    std::filesystem::remove_all(g_files.dir, ignored);
}

redfish::Response reply_from(std::string_view chunk) {
    redfish::Response response;
    response.status_code = 200;
    if (chunk.empty() || chunk.front() != '!') {
        response.text = std::string(chunk);
        return response;
    }
    const std::size_t head_end = chunk.find("\n\n");
    const std::string_view head =
        chunk.substr(1, head_end == std::string_view::npos ? chunk.npos : head_end - 1);
    response.text = head_end == std::string_view::npos ? "" : std::string(chunk.substr(head_end + 2));
    const std::vector<std::string> lines = core::split(std::string(head), "\n");
    if (!lines.empty())
        response.status_code = static_cast<int>(core::parse_int(lines[0]).value_or(200) % 1000);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t colon = lines[i].find(':');
        if (colon == std::string::npos) continue;
        response.headers.emplace_back(lines[i].substr(0, colon), core::strip(lines[i].substr(colon + 1)));
    }
    return response;
}

// The stand-in BMC: one reply per request, then nothing but failures to connect.
class ScriptedBmc {
  public:
    ScriptedBmc(std::string_view replies, bool repeat_last) : repeat_last_(repeat_last) {
        std::size_t start = 0;
        while (start <= replies.size()) {
            const std::size_t end = replies.find(kSeparator, start);
            chunks_.push_back(
                replies.substr(start, end == std::string_view::npos ? replies.npos : end - start));
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    }

    std::variant<redfish::Response, redfish::TransportFailure> answer(const std::string& /*method*/,
                                                                      const std::string& url,
                                                                      const redfish::RequestBody& /*body*/) {
        const std::size_t index = next_++;
        if (index >= kMaxRequests || (index >= chunks_.size() && (!repeat_last_ || chunks_.empty())))
            return redfish::TransportFailure{redfish::FailureKind::ConnectFailed, "Connection refused"};
        redfish::Response response = reply_from(chunks_[std::min(index, chunks_.size() - 1)]);
        response.url = url;
        return response;
    }

  private:
    std::vector<std::string_view> chunks_;
    bool repeat_last_;
    std::size_t next_ = 0;
};

redfish::Inventory fixed_inventory() {
    return redfish::Inventory({
        .bmc_manager_id = "BMC",
        .system_id = "Card1-SoC",
        .chassis_id = "Card1",
        .os_image_target = "Ventaro_OS_Image_ARM",
        .os_config_target = "Ventaro_OS_Config_ARM",
        .vm_image_slot = "IMAGE",
        .vm_config_slot = "CONFIG",
        .multipart_push_uri = "/redfish/v1/UpdateService/update-multipart",
        .bmc_firmware_version = "VT4-26.04-3",
        .device_mode = "DPU",
        .psid = std::nullopt,
        .part_number = std::nullopt,
        .serial_number = std::nullopt,
        .fw_versions = redfish::empty_fw_versions(),
    });
}

// Every task wait without pauses; the scripted BMC bounds it.
Json wait_without_pauses(redfish::RedfishClient& client, std::string_view handle, double timeout_s,
                         const redfish::TaskWaitOptions& options) {
    redfish::TaskWaitOptions quick = options;
    quick.poll_s = 0;
    return redfish::TaskWaiter::wait(client, handle, timeout_s, quick);
}

// The walk, then what the flows make of it before staging: the already-current gate and the document entry.
void discover_and_judge(redfish::RedfishClient& client, bool complete) {
    const redfish::Inventory inventory = redfish::discover(client);
    redfish::PldmTargets targets;
    targets.set("bmc", "VT4-26.04-5");
    targets.set("soc", "4.12.0-33");
    redfish::_pldm_already_current(targets, inventory.fw_versions(), complete);
    const Json versions = redfish::_fw_versions_from_inv(inventory);
    redfish::_build_redfish_device_entry("bmc", inventory, versions, versions, "success");
}

void read_task_handle(redfish::RedfishClient& client, bool with_display) {
    const auto first = client.post("/redfish/v1/UpdateService/update-multipart");
    const auto handle = redfish::RedfishClient::extract_task_handle(first);
    if (!handle) return;
    redfish::_PldmTaskProgress display("bmc", false);
    redfish::TaskWaitOptions options;
    if (with_display) {
        options.on_progress = [&display](const std::optional<Json>& percent,
                                         const std::optional<std::string>& state, double elapsed) {
            display.on_task_progress(percent, state, elapsed);
        };
    }
    const Json task = wait_without_pauses(client, *handle, 3600, options);
    redfish::staging_summary_lines(redfish::task_messages(task));
    redfish::failed_message_details(redfish::task_messages(task));
}

void stage_package(redfish::RedfishClient& client, bool complete) {
    const redfish::Inventory inventory = fixed_inventory();
    redfish::PLDMOrchestratorOptions options;
    options.host = "bmc";
    redfish::PldmTargets targets;
    targets.set("bmc", "VT4-26.04-5");
    targets.set("nic", "32.47.1026");
    options.targets = targets;
    options.targets_complete = complete;
    options.task_waiter = wait_without_pauses;
    redfish::PLDMOrchestrator driver(client, inventory, redfish::PLDMConfig{g_files.package, 3600, false},
                                     options);
    driver.preflight();
    const Json task = driver.upload_and_wait();
    driver.verify_staged_bundle(task);
}

void install_image(redfish::RedfishClient& client, bool remote) {
    const redfish::Inventory inventory = fixed_inventory();
    redfish::ISOConfig config;
    if (remote) {
        // Preflight would send a HEAD to the image server; the driver's BMC steps come after it.
        config.remote_url = "https://images.example/os.iso";
    } else {
        config.image_path = g_files.image;
        config.http_server = "127.0.0.1:8000";
    }
    redfish::ISOOrchestratorOptions options;
    options.task_waiter = wait_without_pauses;
    redfish::ISOOrchestrator driver(client, inventory, config, options);
    if (!remote) driver.preflight();
    driver.upload_and_insert();
    driver.boot_and_reset();
    driver.eject_image();
    driver.eject_config();
}

void follow_install(redfish::RedfishClient& client, bool terminate_on_osrunning) {
    double now = 0;
    redfish::EjectStrategy strategy(redfish::EjectMode::OSRUNNING_STABLE, 2.0, [&now] { return now; });
    redfish::StopEvent stop;
    int cycles = 0;
    redfish::FollowOptions options;
    options.poll_s = 0;
    options.stop_event = &stop;
    options.on_boot_progress = [&](const std::string& state) { strategy.on_boot_progress(state); };
    options.on_post_code = [](const Json& entry) {
        if (!entry.is_object()) __builtin_trap();
    };
    options.on_poll = [&] {
        now += 1;
        if (strategy.should_eject_now() || ++cycles >= kMaxMonitorCycles) stop.set();
    };
    options.terminate_on_osrunning = terminate_on_osrunning;
    redfish::follow(client, "Card1-SoC", options);
}

void gate_version(std::string_view text) {
    redfish::require_min_bmc_version(std::string(text), "26.04-3");
}

void run_reader(unsigned selector, redfish::RedfishClient& client, std::string_view replies) {
    switch ((selector & 0x0f) % 10) {
        case 0:
            discover_and_judge(client, selector & 0x20);
            break;
        case 1:
            redfish::read_fw_versions(client);
            break;
        case 2:
            read_task_handle(client, selector & 0x20);
            break;
        case 3:
            stage_package(client, selector & 0x20);
            break;
        case 4:
            install_image(client, selector & 0x20);
            break;
        case 5:
            follow_install(client, selector & 0x20);
            break;
        case 6:
            gate_version(replies);
            break;
        case 7:
            client.probe_update_service_state();
            client.wait_update_service_ready(0, 0);
            break;
        case 8: {
            const Json task = client.get("/redfish/v1/TaskService/Tasks/1").json_object();
            redfish::is_task_success(task);
            redfish::classify_task_failure(task, "1");
            redfish::task_timeout_text("1", redfish::read_task(task), 60);
            break;
        }
        default:
            redfish::members(client, "/redfish/v1/Managers/BMC/VirtualMedia");
            break;
    }
}

std::string make_file(const std::string& dir, const char* name, std::size_t size) {
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    char dir[] = "/tmp/redfish_replies_fuzz.XXXXXX";
    if (!::mkdtemp(dir)) std::abort();
    g_files = {dir, make_file(dir, "bundle.fwpkg", 64), make_file(dir, "os.iso", 4096)};
    std::atexit(remove_files);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned selector = data[0];
    const std::string_view replies(reinterpret_cast<const char*>(data) + 1, size - 1);
    ScriptedBmc bmc(replies, selector & 0x10);
    redfish::ClientOptions options;
    options.sleep = [](double) {};
    options.transport = [&bmc](const std::string& method, const std::string& url,
                               const redfish::RequestBody& body) { return bmc.answer(method, url, body); };
    redfish::RedfishClient client("127.0.0.1", "admin", "fuzz-password", options);
    try {
        run_reader(selector, client, replies);
    } catch (const redfish::RedfishError& error) {
        // The operator's line of any failure is built from it; it must never throw either.
        redfish::redfish_error_summary(error);
    }
    return 0;
}
