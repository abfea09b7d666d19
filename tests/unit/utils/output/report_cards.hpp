// Cards for the report tests: a type, an address and the versions a test cares about.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kora_installer/utils/core/text.hpp"

#include "kora_installer/utils/device/vt_device.hpp"

namespace kora_installer::utils::output::testing {

using device::FirmwareComponent;
using device::FirmwareState;

inline std::shared_ptr<device::VTDevice> card(const std::string& type, const std::string& address,
                                              std::optional<std::string> serial = std::nullopt,
                                              std::optional<std::string> psid = std::nullopt) {
    auto made = std::make_shared<device::VTDevice>(address, type);
    made->set_serial_number(std::move(serial));
    made->set_psid(std::move(psid));
    return made;
}

inline void set_running(device::VTDevice& card, FirmwareComponent component, std::string version,
                        std::optional<std::string> pending = std::nullopt) {
    card.firmware.set_version(component, FirmwareState::PRE_RUNNING, std::move(version));
    card.firmware.set_version(component, FirmwareState::PRE_PENDING, std::move(pending));
}

inline const std::string EQUALS(80, '=');
inline const std::string DASHES(80, '-');
using Lines = std::vector<std::string>;

using GridCells = std::vector<std::vector<std::string>>;

// A report read back: its lines with every boxed grid replaced by one "<grid>" line, and the grids' cells
// (header row first), each cell stripped of its padding.
struct ReadReport {
    std::vector<std::string> lines;
    std::vector<GridCells> grids;
};

inline ReadReport read_report(const std::string& text) {
    ReadReport report;
    bool in_grid = false;
    for (const std::string& line : core::split(text, "\n")) {
        if (line.starts_with("\u2552")) {  // the top rule opens a grid
            report.lines.push_back("<grid>");
            report.grids.emplace_back();
            in_grid = true;
        } else if (in_grid && line.starts_with("\u2502")) {
            std::vector<std::string> cells;
            const auto parts = core::split(line, "\u2502");
            for (std::size_t i = 1; i + 1 < parts.size(); ++i) cells.push_back(core::strip(parts[i]));
            report.grids.back().push_back(cells);
        } else if (in_grid) {
            in_grid = !line.starts_with("\u2558");  // the bottom rule closes it
        } else {
            report.lines.push_back(line);
        }
    }
    return report;
}

}  // namespace kora_installer::utils::output::testing
