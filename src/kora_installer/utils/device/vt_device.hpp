// The card object: one per card for the whole run, made by discovery and shared by every subsystem. It is
// a composition of three open records (who the card is, how it is set up and reached, where it stands in
// the install pipeline), its firmware version record, its reset-capability manager and the parsed query
// of the burning tool. It is never copied and equals only itself, so per-card tables key by its address.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kora_installer/utils/core/ordered_map.hpp"
#include "kora_installer/utils/device/device_types.hpp"
#include "kora_installer/utils/device/vt_device_fwd.hpp"
#include "kora_installer/utils/firmware/firmware_manager.hpp"
#include "kora_installer/utils/vt_utils.hpp"

namespace kora_installer::utils::firmware {
class ResetManager;
}

namespace kora_installer::utils::device {

using OptionalText = std::optional<std::string>;
// Key to value of the burning tool's full query, in the order of its output.
using IgnisDict = core::OrderedMap<std::string, std::string>;

// A name that is neither an accessor nor a legacy version name; the text is
// "'VTDevice' object has no attribute '<name>'".
class MissingMemberError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct DeviceIdentification {
    // As the PCI listing writes it, domain included; stored unchanged, the card's key for the whole run.
    std::string pci_address;
    DeviceType device_type;
    OptionalText psid;
    OptionalText part_number;
    OptionalText serial_number;
};

// "VT3@0000:03:00.0".
std::string to_string(const DeviceIdentification& identification);

struct DeviceConfiguration {
    std::optional<DeviceMode> mode;
    std::optional<PrivilegedState> privileged_state;
    OptionalText tbus_device;       // "tbus0", ... once the boot channels are mapped
    OptionalText tbus_pci_address;  // the management function that carries the boot channel
    OptionalText pdt_address;       // the card's path under "/dev/pdt/"
    OptionalText device_config_file;
    bool running_dual_fw = false;
    // A lasting hardware fault found in the install logs; nothing clears it.
    bool hw_3p_switch_faulty = false;

    bool is_in_dpu_mode() const { return mode == DeviceMode::DPU; }
    bool is_in_nic_mode() const { return mode == DeviceMode::NIC; }
};

struct DeviceStatus {
    DeviceState state = DeviceState::UNKNOWN;
    bool upgrade_completed = false;
    bool dpu_ready = false;
    // Why a check left the card out of the run for an error; the reports name it beside the failed card.
    OptionalText failure_reason;

    void set_ready();
    void set_upgrading();
    void set_upgrade_completed();
    void set_failed();
    // Failed before the card's install began, for `reason`.
    void set_rejected(std::string reason);
};

class VTDevice final : public LoggedCard {
  public:
    // `device_type_str` is "vt2", "vt3" or "vt4" exactly; anything else throws InvalidEnumValue and no card
    // is made.
    VTDevice(std::string pci_address, std::string_view device_type_str);
    ~VTDevice() override;
    VTDevice(const VTDevice&) = delete;
    VTDevice& operator=(const VTDevice&) = delete;

    DeviceIdentification identification;
    DeviceConfiguration configuration;
    DeviceStatus status;
    firmware::FirmwareManager firmware;
    // Replaced whole each time the burning tool's query is parsed again.
    IgnisDict ignis_dict;
    // Texts stored under a legacy version name; they answer before the firmware record does.
    std::map<std::string, std::string, std::less<>> legacy_values;

    firmware::ResetManager& reset_manager() { return *reset_manager_; }
    const firmware::ResetManager& reset_manager() const { return *reset_manager_; }

    std::string vt_pci_address() const override { return identification.pci_address; }
    std::string vt_type() const { return std::string(value(identification.device_type)); }
    DeviceType device_type() const { return identification.device_type; }

    const OptionalText& psid() const { return identification.psid; }
    void set_psid(OptionalText psid) { identification.psid = std::move(psid); }
    const OptionalText& part_number() const { return identification.part_number; }
    void set_part_number(OptionalText part_number) { identification.part_number = std::move(part_number); }
    const OptionalText& serial_number() const { return identification.serial_number; }
    void set_serial_number(OptionalText serial) { identification.serial_number = std::move(serial); }

    // "DPU", "NIC" or absent. Setting an empty text or absent clears the mode; any other text than the two
    // values throws InvalidEnumValue and keeps the mode.
    OptionalText mode() const;
    void set_mode(const OptionalText& mode);
    // "ENABLED", "DISABLED" or absent; set like the mode.
    OptionalText nic_fw_privileged_state() const;
    void set_nic_fw_privileged_state(const OptionalText& state);

    const OptionalText& tbus_device() const { return configuration.tbus_device; }
    void set_tbus_device(OptionalText device) { configuration.tbus_device = std::move(device); }
    const OptionalText& tbus_pci_address() const { return configuration.tbus_pci_address; }
    void set_tbus_pci_address(OptionalText address) { configuration.tbus_pci_address = std::move(address); }
    const OptionalText& pdt_address() const { return configuration.pdt_address; }
    void set_pdt_address(OptionalText address) { configuration.pdt_address = std::move(address); }
    const OptionalText& device_config_file() const { return configuration.device_config_file; }
    void set_device_config_file(OptionalText path) { configuration.device_config_file = std::move(path); }
    bool running_dual_fw() const { return configuration.running_dual_fw; }
    void set_running_dual_fw(bool dual) { configuration.running_dual_fw = dual; }
    bool hw_3p_switch_faulty() const { return configuration.hw_3p_switch_faulty; }
    void set_hw_3p_switch_faulty(bool faulty) { configuration.hw_3p_switch_faulty = faulty; }

    // Setting true also moves the state (to READY, to UPGRADE_COMPLETED); setting false only clears the flag.
    bool dpu_ready() const { return status.dpu_ready; }
    void set_dpu_ready(bool ready);
    bool upgrade_completed() const { return status.upgrade_completed; }
    void set_upgrade_completed(bool completed);

    bool is_ready() const { return status.state == DeviceState::READY; }
    bool is_upgrading() const { return status.state == DeviceState::UPGRADING; }
    bool is_failed() const { return status.state == DeviceState::FAILED; }
    bool has_pending_firmware() const { return firmware.has_any_pending_changes(); }

    // A legacy version name such as "pre_install_atf_running_version": a text stored under the name first,
    // else the firmware record's slot ("N/A" when unknown or the card lacks the component), else absent for
    // a name that cannot be mapped. Throws MissingMemberError for a name without the "pre_install_" or
    // "post_install_" prefix and "_version" ending that nothing was stored under.
    OptionalText get_legacy_value(std::string_view name) const;
    // From then on `name` answers `text`; the firmware record is not changed.
    void set_legacy_value(const std::string& name, std::string text);
    // The firmware record's answer for a legacy version name, absent for one that cannot be mapped.
    OptionalText _get_firmware_version_by_property_name(std::string_view property_name) const;

    // Binds the card's PCI functions that are unbound to the card driver; the outcome is not passed on.
    void bind_device();
    // Writes the display level into the card's boot-channel control file.
    void set_display_level(const std::string& display_level = "2");
    // The NIC version that the burning tool's query shows as running (or pending); absent where the query
    // does not show it.
    OptionalText _get_nic_fw_from_ignis(bool query_pending = false) const;
    // Reads the versions after an install into the post-install slots.
    void _update_post_installation_fw_versions();

  private:
    std::unique_ptr<firmware::ResetManager> reset_manager_;
};

// "VTDevice(VT3@0000:03:00.0, mode=None, state=DeviceState.UNKNOWN)".
std::string to_string(const VTDevice& device);
// "VTDevice(pci_address='0000:03:00.0', device_type=DeviceType.VT3, psid='None', mode=None,
// state=DeviceState.UNKNOWN)".
std::string to_detailed_string(const VTDevice& device);

}  // namespace kora_installer::utils::device
