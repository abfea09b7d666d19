// One card's firmware versions: per component of its generation, four slots (running and pending, read
// before and after the install). Everything is text, stored unchanged; "N/A" stands for a version that
// is not known.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kora_installer/utils/device/device_types.hpp"

namespace kora_installer::utils::firmware {

using device::DeviceType;
using device::FirmwareComponent;
using device::FirmwareState;

// One version reading. Available once a real version was read: present, non-empty and not exactly "N/A"
// (no trimming or case folding, so " N/A" and "n/a" count as versions).
struct FirmwareVersion {
    std::optional<std::string> version;
    bool is_available = false;

    // The availability rule may raise `is_available`, never lower it.
    explicit FirmwareVersion(std::optional<std::string> version = std::nullopt, bool is_available = false);

    explicit operator bool() const { return is_available; }
};

// `version` when present and non-empty, else "N/A".
std::string to_string(const FirmwareVersion& version);

// The four slots of one component. A slot is replaced whole on every write, so a reading taken before
// a write keeps what it read.
struct ComponentFirmware {
    FirmwareComponent component;
    FirmwareVersion pre_running;
    FirmwareVersion pre_pending;
    FirmwareVersion post_running;
    FirmwareVersion post_pending;

    explicit ComponentFirmware(FirmwareComponent component, FirmwareVersion pre_running = FirmwareVersion(),
                               FirmwareVersion pre_pending = FirmwareVersion(),
                               FirmwareVersion post_running = FirmwareVersion(),
                               FirmwareVersion post_pending = FirmwareVersion());

    // device::KeyNotFoundError for a value that is no FirmwareState member; the slot is left unchanged.
    FirmwareVersion get_version(FirmwareState state) const;
    void set_version(FirmwareState state, std::optional<std::string> version);
    // A post-install pending version that differs from the post-install running one (an unknown running
    // version reads "N/A"); the pre-install slots play no part.
    bool has_pending_changes() const;
};

class FirmwareManager {
  public:
    // device::KeyNotFoundError for a type that SUPPORTED_COMPONENTS does not list.
    explicit FirmwareManager(DeviceType device_type);

    DeviceType device_type() const { return device_type_; }

    // nullptr for a component that the card type lacks.
    ComponentFirmware* get_component(FirmwareComponent component);
    const ComponentFirmware* get_component(FirmwareComponent component) const;

    // "N/A" for a component that the card type lacks, whatever the state.
    std::string get_version(FirmwareComponent component, FirmwareState state) const;
    // Ignored, silently, for a component that the card type lacks.
    void set_version(FirmwareComponent component, FirmwareState state, std::optional<std::string> version);
    bool has_any_pending_changes() const;

  private:
    friend std::string to_string(const FirmwareManager& manager);
    DeviceType device_type_;
    // One record per supported component, in SUPPORTED_COMPONENTS order; the set never changes.
    std::vector<ComponentFirmware> components_;
};

// "FirmwareManager(device_type=DeviceType.VT4, components=[<FirmwareComponent.NIC: 'nic'>])".
std::string to_string(const FirmwareManager& manager);

}  // namespace kora_installer::utils::firmware
