/*
 * Implements the card object: its status changes, the conversion between texts and enum values,
 * and the lookup of firmware versions by legacy name. Setters that take text convert it before
 * they store anything, so a refused text leaves the card as it was. A legacy name is answered from
 * the stored texts first; otherwise it is taken apart into component, install phase and timing,
 * which select a slot of the firmware record.
 */
#include "kora_installer/utils/device/vt_device.hpp"

#include <utility>
#include <vector>

#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/device/device_properties.hpp"
#include "kora_installer/utils/firmware/reset_manager.hpp"

namespace kora_installer::utils::device {
namespace {

constexpr std::string_view PRE_PREFIX = "pre_install_";
constexpr std::string_view POST_PREFIX = "post_install_";
constexpr std::string_view VERSION_SUFFIX = "_version";

template <typename Enum>
std::string render(const std::optional<Enum>& member) {
    return member ? qualified_name(*member) : "None";
}

// Overload resolution prefers this plain function to the template above, so an optional text is
// printed as it is and not treated as an enum.
std::string render(const OptionalText& text) {
    return text ? *text : "None";
}

// Absent or empty clears; any other text must be a member's value exactly.
template <typename Enum>
std::optional<Enum> member_from_text(const OptionalText& text) {
    if (!text || text->empty()) return std::nullopt;
    return from_value<Enum>(std::string_view(*text));
}

template <typename Enum>
OptionalText value_text(const std::optional<Enum>& member) {
    if (!member) return std::nullopt;
    return std::string(value(*member));
}

std::optional<FirmwareComponent> component_named(const std::string& name) {
    for (FirmwareComponent component : enum_members<FirmwareComponent>()) {
        // The qualification is needed because the parameter hides the function of the same name.
        if (device::name(component) == name) return component;
    }
    return std::nullopt;
}

// The timing must already be in upper case; any other word gives no slot.
std::optional<FirmwareState> slot_for(bool pre_install, const std::string& timing) {
    if (timing == "RUNNING") return pre_install ? FirmwareState::PRE_RUNNING : FirmwareState::POST_RUNNING;
    if (timing == "PENDING") return pre_install ? FirmwareState::PRE_PENDING : FirmwareState::POST_PENDING;
    return std::nullopt;
}

// Prefix and ending may share an underscore, so "pre_install_version" passes here. It has too few
// words to map, and the lookup then answers absent instead of throwing.
bool is_legacy_version_name(std::string_view name) {
    return (core::starts_with(name, PRE_PREFIX) || core::starts_with(name, POST_PREFIX)) &&
           core::ends_with(name, VERSION_SUFFIX);
}

}  // namespace

std::string to_string(const DeviceIdentification& identification) {
    return core::to_upper_ascii(value(identification.device_type)) + "@" + identification.pci_address;
}

void DeviceStatus::set_ready() {
    state = DeviceState::READY;
    dpu_ready = true;
}

void DeviceStatus::set_upgrading() {
    state = DeviceState::UPGRADING;
}

void DeviceStatus::set_upgrade_completed() {
    state = DeviceState::UPGRADE_COMPLETED;
    upgrade_completed = true;
}

// Only the state changes: dpu_ready and upgrade_completed keep what they held before the failure.
void DeviceStatus::set_failed() {
    state = DeviceState::FAILED;
}

void DeviceStatus::set_rejected(std::string reason) {
    set_failed();
    failure_reason = std::move(reason);
}

VTDevice::VTDevice(std::string pci_address, std::string_view device_type_str)
    : identification{std::move(pci_address), from_value<DeviceType>(device_type_str), {}, {}, {}},
      firmware(identification.device_type),
      reset_manager_(std::make_unique<firmware::ResetManager>()) {}

// Defined here, where ResetManager is a complete type; the header only declares it, and the
// unique_ptr needs the full type to delete it.
VTDevice::~VTDevice() = default;

OptionalText VTDevice::mode() const {
    return value_text(configuration.mode);
}

void VTDevice::set_mode(const OptionalText& mode) {
    configuration.mode = member_from_text<DeviceMode>(mode);
}

OptionalText VTDevice::nic_fw_privileged_state() const {
    return value_text(configuration.privileged_state);
}

void VTDevice::set_nic_fw_privileged_state(const OptionalText& state) {
    configuration.privileged_state = member_from_text<PrivilegedState>(state);
}

void VTDevice::set_dpu_ready(bool ready) {
    // Needed for false, which clears the flag and leaves the state alone; a card that was READY
    // still reports READY.
    status.dpu_ready = ready;
    if (ready) status.set_ready();
}

void VTDevice::set_upgrade_completed(bool completed) {
    status.upgrade_completed = completed;
    if (completed) status.set_upgrade_completed();
}

OptionalText VTDevice::get_legacy_value(std::string_view name) const {
    // The stored texts are searched before the name is checked, so a name of any form answers once
    // something was stored under it.
    if (auto stored = legacy_values.find(name); stored != legacy_values.end()) return stored->second;
    if (is_legacy_version_name(name)) return _get_firmware_version_by_property_name(name);
    throw MissingMemberError("'VTDevice' object has no attribute '" + std::string(name) + "'");
}

void VTDevice::set_legacy_value(const std::string& name, std::string text) {
    legacy_values.insert_or_assign(name, std::move(text));
}

OptionalText VTDevice::_get_firmware_version_by_property_name(std::string_view property_name) const {
    // Empty words stay, so a doubled "_" shifts the words and the name maps to nothing.
    const std::vector<std::string> words = core::split(property_name, "_");
    bool pre_install = false;
    if (core::starts_with(property_name, PRE_PREFIX)) {
        pre_install = true;
    } else if (!core::starts_with(property_name, POST_PREFIX)) {
        return std::nullopt;
    }
    // Drops "pre" or "post" and "install". Both prefixes hold two underscores, so at least three
    // words exist and the offset stays in range.
    const std::vector<std::string> rest(words.begin() + 2, words.end());
    if (rest.size() < 3) return std::nullopt;

    std::string component_name;
    std::string timing;
    // The two words "nic" and "fw" stand for the single component "NIC":
    // "post_install_nic_fw_pending_version" gives "NIC" and "PENDING". The general branch would
    // look for "NIC_FW".
    if (rest.size() >= 4 && rest[0] == "nic" && rest[1] == "fw") {
        component_name = "NIC";
        timing = core::to_upper_ascii(rest[2]);
        if (rest[3] != "version") return std::nullopt;
    } else {
        if (rest.back() != "version") return std::nullopt;
        // Read from the end, because a component name may span several words:
        // "pre_install_atf_running_version" leaves "atf", "running", "version", hence timing
        // "RUNNING" and component "ATF". The check for three words guarantees at least one for the
        // component.
        timing = core::to_upper_ascii(rest[rest.size() - 2]);
        component_name =
            core::to_upper_ascii(core::join(std::vector<std::string>(rest.begin(), rest.end() - 2), "_"));
    }
    const auto component = component_named(component_name);
    const auto state = slot_for(pre_install, timing);
    // An unknown component or timing, such as "FW" from "pre_install_nic_fw_version", ends here as
    // absent.
    if (!component || !state) return std::nullopt;
    return firmware.get_version(*component, *state);
}

void VTDevice::set_display_level(const std::string& display_level) {
    DevicePropertiesManager(*this).set_display_level(display_level);
}

std::string to_string(const VTDevice& device) {
    return "VTDevice(" + to_string(device.identification) + ", mode=" + render(device.configuration.mode) +
           ", state=" + qualified_name(device.status.state) + ")";
}

// Unlike the short form, this gives the address and type as separate fields and adds the psid,
// whose quotes stay around None when it is absent.
std::string to_detailed_string(const VTDevice& device) {
    return "VTDevice(pci_address='" + device.vt_pci_address() +
           "', device_type=" + qualified_name(device.device_type()) + ", psid='" + render(device.psid()) +
           "', mode=" + render(device.configuration.mode) + ", state=" + qualified_name(device.status.state) +
           ")";
}

}  // namespace kora_installer::utils::device
