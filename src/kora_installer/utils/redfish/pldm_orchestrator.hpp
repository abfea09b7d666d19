// The driver of one PLDM package staging run on one BMC: probe the update service (for the log), push
// the package as one multipart request, wait for the BMC's update task, judge the staging
// (pldm_verdict.hpp) and, only when a new version is pending, tell the operator to power-cycle the card.
// It never resets or powers anything: activation is the operator's full power cycle.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kora_installer/utils/redfish/client.hpp"
#include "kora_installer/utils/redfish/config.hpp"
#include "kora_installer/utils/redfish/inventory.hpp"
#include "kora_installer/utils/redfish/pldm_verdict.hpp"
#include "kora_installer/utils/redfish/task_waiter.hpp"

namespace kora_installer::utils::redfish {

inline constexpr std::string_view PLDM_ORCHESTRATOR_LOGGER = "kora_installer.utils.redfish.pldm_orchestrator";

// The staging task is polled every second.
inline constexpr double PLDM_TASK_POLL_S = 1.0;

// The "UpdateParameters" part: "{}", or {"ForceUpdate": true} written in 21 characters.
std::string pldm_update_parameters(bool force);

extern const std::string ACTIVATION_BANNER;

struct PLDMOrchestratorOptions {
    std::optional<std::string> host{};  // prefixes the staging summary lines
    std::optional<PldmTargets> targets{};
    bool targets_complete = false;
    TaskProgress on_task_progress = nullptr;
    TaskWaitFn task_waiter = nullptr;  // empty: TaskWaiter::wait
};

class PLDMOrchestrator {
  public:
    // Sends nothing. The client and inventory are the caller's and must outlive the driver.
    PLDMOrchestrator(RedfishClient& client, const Inventory& inventory, PLDMConfig cfg,
                     PLDMOrchestratorOptions options = {});

    // True: a new version is pending (the banner has been written). False: every targeted component
    // already runs its target. Every failure passes unchanged, before the banner;
    // PLDMStagingIncomplete means the card must not be power-cycled.
    bool run();

    // The steps of run(), in its order.
    void preflight();
    Json upload_and_wait();
    bool verify_staged_bundle(const Json& task);
    void print_activation_banner();

    // Per-component verdict against the targets (complete targets only).
    bool verify_components_staged();
    // The bare FirmwareInventory member ids, in the BMC's order.
    std::vector<std::string> firmware_inventory_member_ids();
    void log_staging_summary(const std::vector<std::string>& lines, bool pending_present);

    const PLDMConfig& cfg() const { return cfg_; }
    const PldmTargets& targets() const { return targets_; }

  private:
    RedfishClient& client_;
    const Inventory& inv_;
    PLDMConfig cfg_;
    std::optional<std::string> host_;
    PldmTargets targets_;
    bool targets_complete_;
    TaskProgress on_task_progress_;
    TaskWaitFn task_waiter_;
};

}  // namespace kora_installer::utils::redfish
