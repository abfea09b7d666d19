/*
 * Keeps one record for each component that a card type supports and answers reads and writes by
 * component and state. The manager's get_version and set_version first find the record through
 * get_component, then slot_of picks one of its four slots. A version that is not known reads as
 * "N/A", while availability is held apart from the text and decides whether a pending version can
 * count as a change.
 */
#include "kora_installer/utils/firmware/firmware_manager.hpp"

#include <algorithm>
#include <utility>

#include "kora_installer/utils/core/text.hpp"

namespace kora_installer::utils::firmware {

namespace {

constexpr std::string_view NOT_AVAILABLE = "N/A";

bool is_real_version(const std::optional<std::string>& version) {
    return version && !version->empty() && *version != NOT_AVAILABLE;
}

// The slot that a state selects, const or not with the record.
template <typename Record>
auto& slot_of(Record& record, FirmwareState state) {
    // There is no default case, so compilers can warn when a new state has no slot here. A value
    // outside the enumeration falls past the switch to the throw.
    switch (state) {
        case FirmwareState::PRE_RUNNING:
            return record.pre_running;
        case FirmwareState::PRE_PENDING:
            return record.pre_pending;
        case FirmwareState::POST_RUNNING:
            return record.post_running;
        case FirmwareState::POST_PENDING:
            return record.post_pending;
    }
    throw device::KeyNotFoundError("FirmwareState(" + std::to_string(static_cast<int>(state)) + ")");
}

}  // namespace

FirmwareVersion::FirmwareVersion(std::optional<std::string> version_text, bool available)
    : version(std::move(version_text)), is_available(available) {
    // Tests the member, because the parameter has already been moved from.
    if (is_real_version(version)) is_available = true;
}

std::string to_string(const FirmwareVersion& version) {
    if (version.version && !version.version->empty()) return *version.version;
    return std::string(NOT_AVAILABLE);
}

ComponentFirmware::ComponentFirmware(FirmwareComponent component_key, FirmwareVersion pre_running_version,
                                     FirmwareVersion pre_pending_version,
                                     FirmwareVersion post_running_version,
                                     FirmwareVersion post_pending_version)
    : component(component_key),
      pre_running(std::move(pre_running_version)),
      pre_pending(std::move(pre_pending_version)),
      post_running(std::move(post_running_version)),
      post_pending(std::move(post_pending_version)) {}

FirmwareVersion ComponentFirmware::get_version(FirmwareState state) const {
    return slot_of(*this, state);
}

void ComponentFirmware::set_version(FirmwareState state, std::optional<std::string> version) {
    // Writing a new object also resets the availability flag. Clearing a slot with nullopt would
    // otherwise leave it marked available from the earlier reading.
    slot_of(*this, state) = FirmwareVersion(std::move(version));
}

// Compares the printed forms. Pending "32.1" over running "32.0" is a change, and so is pending
// "32.1" when no running version was read, since that side prints "N/A". An unavailable pending
// slot ends at the first test.
bool ComponentFirmware::has_pending_changes() const {
    if (!post_pending.is_available) return false;
    return to_string(post_pending) != to_string(post_running);
}

FirmwareManager::FirmwareManager(DeviceType device_type) : device_type_(device_type) {
    const device::ComponentList* supported = device::SUPPORTED_COMPONENTS.get(device_type);
    if (supported == nullptr) {
        throw device::KeyNotFoundError("DeviceType(" + std::to_string(static_cast<int>(device_type)) + ")");
    }
    for (FirmwareComponent component : *supported) components_.emplace_back(component);
}

// The pointer leads into components_, which is filled in the constructor and not resized
// afterwards, so it holds as long as the manager stays in place.
const ComponentFirmware* FirmwareManager::get_component(FirmwareComponent component) const {
    if (!device::is_component_supported(component, device_type_)) return nullptr;
    auto found =
        std::find_if(components_.begin(), components_.end(),
                     [component](const ComponentFirmware& record) { return record.component == component; });
    return found == components_.end() ? nullptr : &*found;
}

ComponentFirmware* FirmwareManager::get_component(FirmwareComponent component) {
    // Reuses the const lookup and takes the const off again. This is allowed because the manager
    // itself is not const here, so neither is the record.
    return const_cast<ComponentFirmware*>(std::as_const(*this).get_component(component));
}

std::string FirmwareManager::get_version(FirmwareComponent component, FirmwareState state) const {
    const ComponentFirmware* record = get_component(component);
    // Answered before slot_of is reached, so even an invalid state does not throw for a component
    // that the card lacks.
    if (record == nullptr) return std::string(NOT_AVAILABLE);
    return to_string(record->get_version(state));
}

void FirmwareManager::set_version(FirmwareComponent component, FirmwareState state,
                                  std::optional<std::string> version) {
    if (ComponentFirmware* record = get_component(component)) record->set_version(state, std::move(version));
}

bool FirmwareManager::has_any_pending_changes() const {
    return std::any_of(components_.begin(), components_.end(),
                       [](const ComponentFirmware& record) { return record.has_pending_changes(); });
}

std::string to_string(const FirmwareManager& manager) {
    std::vector<std::string> components;
    for (const ComponentFirmware& record : manager.components_)
        components.push_back(device::debug_form(record.component));
    return "FirmwareManager(device_type=" + device::qualified_name(manager.device_type_) + ", components=[" +
           core::join(components, ", ") + "])";
}

}  // namespace kora_installer::utils::firmware
