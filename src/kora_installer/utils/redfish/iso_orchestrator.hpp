// The driver of one operating-system install on one VT4 card through its BMC. Local path: the BMC pulls
// the image (then the cloud-init configuration image) through SimpleUpdate from an HTTP server the
// caller names, one transfer at a time, and mounts them from its own storage. Remote path: the image
// address goes into the image slot unchanged. Then a one-time UEFI boot from the virtual USB medium and
// the maker's Arm reset. The driver undoes nothing when a step fails: media left in a slot are cleared by
// the next run's pre-flight.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kora_installer/utils/redfish/client.hpp"
#include "kora_installer/utils/redfish/config.hpp"
#include "kora_installer/utils/redfish/inventory.hpp"
#include "kora_installer/utils/redfish/task_waiter.hpp"
#include "kora_installer/utils/redfish/url_credentials.hpp"

namespace kora_installer::utils::redfish {

inline constexpr std::string_view ISO_ORCHESTRATOR_LOGGER = "kora_installer.utils.redfish.iso_orchestrator";

struct ISOOrchestratorOptions {
    TaskWaitFn task_waiter = nullptr;          // empty: TaskWaiter::wait
    std::optional<std::string> http_server{};  // empty: the ISOConfig's
    TaskProgress progress_cb = nullptr;        // the image upload's progress only
};

class ISOOrchestrator {
  public:
    // Sends nothing. The client and the inventory are the caller's and must outlive the driver. While the
    // driver lives, the user information of a remote image address is masked in every log handler.
    ISOOrchestrator(RedfishClient& client, const Inventory& inventory, ISOConfig cfg,
                    ISOOrchestratorOptions options = {});

    // Input checks, the BMC firmware gate, the ejection of media left in either slot, then the remote
    // address's HEAD or the local files' size and label. Nothing is written before the gate; the stale
    // eject is the first write.
    void preflight();
    // upload_images() then insert_media().
    void upload_and_insert();
    // Local path: SimpleUpdate of the image, then of the configuration image once the image's task
    // succeeded, then the uploaded version read for the log. Remote path: nothing. Once this returns the
    // BMC holds the images and no longer needs the HTTP server.
    void upload_images();
    // Inserts the media (image, then configuration image), then confirms each slot once, at once.
    void insert_media();
    // The boot override, then the Arm reset, each unless switched off; a failed override sends no reset.
    void boot_and_reset();
    // True when boot_and_reset() posts the reset (it is not switched off).
    bool posts_reset() const { return !cfg_.no_reset; }
    void eject_image();
    // Without a configuration image: nothing at all.
    void eject_config();

    const ISOConfig& cfg() const { return cfg_; }
    const std::optional<std::string>& http_server() const { return http_server_; }

  private:
    bool is_remote() const;
    bool has_config() const;
    void require_inputs() const;
    void eject_stale_media();
    bool slot_inserted(const std::string& slot);
    void eject(const std::string& slot);
    void simple_update_one(const std::string& file_path, const std::string& target_id, std::string_view kind,
                           bool with_progress);
    void log_uploaded_image_version();
    void insert(const std::string& slot, const std::string& image_uri);
    void verify_inserted(const std::string& slot);
    void patch_boot_override();
    void chassis_arm_reset();

    RedfishClient& client_;
    const Inventory& inv_;
    ISOConfig cfg_;
    TaskWaitFn task_waiter_;
    std::optional<std::string> http_server_;
    TaskProgress progress_cb_;
    std::unique_ptr<UrlCredentialScope> url_scope_;
};

}  // namespace kora_installer::utils::redfish
