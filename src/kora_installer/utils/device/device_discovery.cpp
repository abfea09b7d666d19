/*
 * Builds the card list from one lspci listing, which also serves the tool path map and the search
 * for each card's boot channel function. A small thread pool then fills in the cards, with one
 * queue for tasks and one for outcomes. The calling thread alone takes outcomes and decides on
 * retries, so the retry counts need no lock. Workers get plain pointers to cards that the caller's
 * list owns, so the list has to stay alive until the pool is gone.
 */
#include "kora_installer/utils/device/device_discovery.hpp"

#include <cctype>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "kora_installer/utils/core/commands.hpp"
#include "kora_installer/utils/core/exit_request.hpp"
#include "kora_installer/utils/core/interrupt.hpp"
#include "kora_installer/utils/core/regex.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/device/device_properties.hpp"
#include "kora_installer/utils/device/firmware_operations.hpp"
#include "kora_installer/utils/firmware/reset_manager.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"
#include "kora_installer/utils/vt_utils.hpp"

namespace kora_installer::utils::device {

// These IDs and the ones in the pattern of parse_vt_devices have to agree: the pattern decides
// which cards are found, and at() then needs an entry here for each of them.
const core::OrderedMap<std::string, std::string> PCI_ID_TO_TYPE{
    {"c002", "vt2"},
    {"c003", "vt3"},
    {"c004", "vt4"},
};

namespace {

using infrastructure::print;

// Counts the extra attempts, not the first one: with 1, a set-up runs at most twice.
constexpr int MAX_SETUP_RETRIES = 1;

// Every character but letters and digits taken literally, so a card address can never act as a pattern.
std::string regex_literal(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // can hold.
        if (!std::isalnum(static_cast<unsigned char>(c))) escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

// The management or DMA function on the card's bus and device, which carries its boot channel. The hex
// digits of the address are matched in either case.
std::optional<std::string> find_boot_channel_function(const std::string& pci_address,
                                                      std::string_view lspci_output) {
    // Drops the dot and the one-digit function number, so "0000:03:00.0" becomes "0000:03:00" and
    // a sibling such as "0000:03:00.2" can match. The length check keeps the subtraction from
    // wrapping on a very short text.
    const std::string bus_and_device =
        pci_address.size() >= 2 ? pci_address.substr(0, pci_address.size() - 2) : std::string();
    // Only the address part ignores case. Group 1 is the whole function address and becomes the
    // result.
    const core::Regex pattern("((?i:" + regex_literal(bus_and_device) +
                              R"()\.[0-9]) .*(Management|DMA).+\[1e7a:)");
    if (auto match = pattern.search(lspci_output)) return match->group(1);
    return std::nullopt;
}

// What a worker reports back. The device pointer does not own the card, and error is filled for
// kFailed only.
struct SetupOutcome {
    enum class Kind { kDone, kFailed, kInterrupted };
    VTDevice* device;
    Kind kind;
    std::string error;
};

// Turns each way a set-up can end into a value, because an exception that leaves a thread's
// function ends the whole process. Handlers are tried in order, so the two core types stand before
// std::exception.
SetupOutcome run_setup(VTDevice* device, const std::function<void(VTDevice&)>& setup) {
    using Kind = SetupOutcome::Kind;
    try {
        setup(*device);
        return {device, Kind::kDone, {}};
    } catch (const core::Interrupted&) {
        return {device, Kind::kInterrupted, {}};
    } catch (const core::ExitRequest& request) {
        return {device, Kind::kFailed, "exit requested with status " + std::to_string(request.status)};
    } catch (const std::exception& error) {
        return {device, Kind::kFailed, error.what()};
    } catch (...) {
        return {device, Kind::kFailed, "unknown error"};
    }
}

// A fixed set of workers fed from one task queue; finished set-ups come back through one completion
// queue in the order they finish. The destructor lets the queued tasks finish and joins every worker.
class SetupPool {
  public:
    SetupPool(std::size_t workers, const std::function<void(VTDevice&)>& setup) : setup_(setup) {
        try {
            for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
        } catch (...) {
            // The destructor does not run when the constructor throws, so threads already started
            // have to be joined here; destroying a joinable std::thread would terminate the
            // process.
            stop();
            throw;
        }
    }
    ~SetupPool() { stop(); }
    SetupPool(const SetupPool&) = delete;
    SetupPool& operator=(const SetupPool&) = delete;

    void submit(VTDevice* device) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(device);
        }
        task_ready_.notify_one();
    }

    // Blocks until an outcome is there, so it may be called only while a submitted card is still
    // unreported. The caller keeps its pending count for this.
    SetupOutcome next_outcome() {
        std::unique_lock lock(mutex_);
        outcome_ready_.wait(lock, [this] { return !outcomes_.empty(); });
        SetupOutcome outcome = std::move(outcomes_.front());
        outcomes_.pop_front();
        return outcome;
    }

  private:
    void work() {
        for (;;) {
            VTDevice* device = nullptr;
            {
                std::unique_lock lock(mutex_);
                task_ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
                // An empty queue at this point means the pool is stopping. Testing the queue and
                // not stopping_ lets queued tasks run before the worker leaves.
                if (tasks_.empty()) return;
                device = tasks_.front();
                tasks_.pop_front();
            }
            // Runs without the lock, otherwise the cards would be set up one after another.
            SetupOutcome outcome = run_setup(device, setup_);
            {
                std::lock_guard lock(mutex_);
                outcomes_.push_back(std::move(outcome));
            }
            outcome_ready_.notify_one();
        }
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            // Set under the mutex, so a worker cannot test the old value and then fall asleep
            // after the notification has passed.
            stopping_ = true;
        }
        task_ready_.notify_all();
        for (std::thread& worker : workers_) worker.join();
        workers_.clear();
    }

    // Held by reference, so the function has to outlive the pool. Workers call it at the same time
    // for different cards, so whatever it shares between cards must bear concurrent use.
    const std::function<void(VTDevice&)>& setup_;
    // Guards both queues and stopping_.
    std::mutex mutex_;
    std::condition_variable task_ready_;
    std::condition_variable outcome_ready_;
    std::deque<VTDevice*> tasks_;
    std::deque<SetupOutcome> outcomes_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace

VTDeviceList DeviceDiscovery::parse_vt_devices(std::string_view lspci_output) {
    static const core::Regex card_line(
        R"(([\da-fA-F]{4}:[\da-fA-F]{2}:[\da-fA-F]{2}\.[0-9]) .+\[1e7a:(c002|c003|c004)\])");
    VTDeviceList devices;
    for (const core::RegexMatch& match : card_line.find_all(lspci_output)) {
        const std::string address = *match.group(1);
        if (core::ends_with(address, ".1")) continue;
        devices.push_back(std::make_shared<VTDevice>(address, PCI_ID_TO_TYPE.at(*match.group(2))));
    }
    return devices;
}

// populate_ignis_dict has to run before the split-card test, set_psid and set_running_dual_fw,
// which all read the dictionary it fills. A retry runs the whole sequence again on the same card
// object.
void setup_device_properties(VTDevice& device, const PciPdtMap& pci_pdt_map, std::string_view lspci_output) {
    const bool is_vt4 = device.device_type() == DeviceType::VT4;
    std::optional<std::string> boot_channel_function;
    if (!is_vt4) {
        boot_channel_function = find_boot_channel_function(device.vt_pci_address(), lspci_output);
        if (boot_channel_function) device.set_tbus_pci_address(boot_channel_function);
    }
    const auto pdt = pci_pdt_map.find(device.vt_pci_address());
    device.set_pdt_address(pdt == pci_pdt_map.end() ? std::nullopt : std::optional(pdt->second));

    DevicePropertiesManager properties(device);
    FirmwareOperations firmware_operations(device);
    properties.populate_ignis_dict();
    const std::string* splitcard = device.ignis_dict.get("Splitcard");
    if (!boot_channel_function && !is_vt4 && !(splitcard && *splitcard == "Yes")) {
        print("WARN: No management interface found for VT device " + device.vt_pci_address());
    }
    properties.set_psid();
    firmware_operations.set_pre_install_firmware_versions();
    properties.set_running_dual_fw();
    properties.set_device_mode();
    properties.set_nic_part_and_serial_number();
    properties.set_privileged_mode();
    if (!is_vt4) device.reset_manager().query_reset_capabilities(device);
}

void setup_devices_in_parallel(const VTDeviceList& devices, const std::function<void(VTDevice&)>& setup) {
    if (devices.empty()) return;
    bool interrupted = false;
    {
        // The inner block ends the pool, and so joins every worker, before the throw below.
        SetupPool pool(devices.size(), setup);
        std::map<const VTDevice*, int> retries;
        std::size_t pending = 0;
        for (const VTDevicePtr& device : devices) {
            pool.submit(device.get());
            ++pending;
        }
        while (pending > 0) {
            SetupOutcome outcome = pool.next_outcome();
            --pending;
            if (outcome.kind == SetupOutcome::Kind::kDone) continue;
            // Once an interrupt was requested, a plain failure counts as interrupted too, so the
            // card gets neither a retry nor an error message. The loop still collects the outcomes
            // of the other cards.
            if (outcome.kind == SetupOutcome::Kind::kInterrupted || core::interrupt_requested()) {
                interrupted = true;
                continue;
            }
            // A card seen for the first time starts at 0. Its first failure finds 0 < 1, raises
            // the count to 1 and queues it again; a second failure finds 1 < 1 false and is
            // reported.
            int& count = retries[outcome.device];
            if (count < MAX_SETUP_RETRIES) {
                ++count;
                pool.submit(outcome.device);
                ++pending;
                continue;
            }
            const std::string address = outcome.device->vt_pci_address();
            print("ERROR: Failed fetching details of " + address + " DPU after " +
                  std::to_string(MAX_SETUP_RETRIES) + " retries");
            write_to_file(card_log_name(address, "_setup_error"), "setup_device_properties", outcome.error,
                          outcome.device);
        }
    }
    if (interrupted) throw core::Interrupted{};
}

}  // namespace kora_installer::utils::device

namespace kora_installer::utils {

device::VTDeviceList parse_vt_devices(std::string_view lspci_output) {
    return device::DeviceDiscovery::parse_vt_devices(lspci_output);
}

device::VTDeviceList get_vt_devices_in_parallel() {
    infrastructure::start_kvl_tool();
    const std::string command = "lspci -D -nn";
    const core::CommandResult listing = core::run_command(command);
    write_to_file("lspci_cmd_output", command, listing.output);
    if (listing.status != 0) {
        infrastructure::print("ERROR: Failed to run lspci command: " + listing.output);
        // The caller gets the same empty list as on a host without cards; only the console line
        // tells the two apart.
        return {};
    }
    const device::PciPdtMap pci_pdt_map = infrastructure::get_pci_pdt_map(listing.output);
    device::VTDeviceList devices = parse_vt_devices(listing.output);
    // Capturing by reference works because the call returns only after every worker has been
    // joined, while the map and the listing are still alive.
    device::setup_devices_in_parallel(devices, [&](device::VTDevice& device) {
        device::setup_device_properties(device, pci_pdt_map, listing.output);
    });
    return devices;
}

}  // namespace kora_installer::utils
