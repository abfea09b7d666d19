// After the install: the versions of the ready VT3 cards read back and compared with the bundle's targets,
// the verification report, the activation advice, the upgrade results document and the exit code.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "kora_installer/utils/device/comparison_analysis.hpp"
#include "kora_installer/utils/device/vt_device_fwd.hpp"
#include "kora_installer/utils/firmware/reset_advice.hpp"

namespace kora_installer::utils::installation {

// The reports that the verification hands its results to; the driver wires the display and export ones,
// the activation advice is the firmware room's unless replaced. One left empty is skipped.
struct VerificationReports {
    std::function<void(const device::DeviceComparisonResults&)> display_results = {};
    std::function<void(const device::DeviceComparisonResults&, const device::VTDeviceList& failed)>
        display_summary = {};
    std::function<void(const device::DeviceComparisonResults&, const device::VTDeviceList& all_cards)>
        reset_advice = firmware::display_reset_recommendations;
    std::function<void(const device::DeviceComparisonResults&, const device::VTDeviceList& failed,
                       const std::optional<std::string>& export_dir)>
        export_results = {};
};

// 1 when a card did not become ready or a component mismatches, else 2 when a version could not be read,
// else 0. Every card ends verified (ready VT3), listed as installed without verification (ready VT2 and
// VT4, whose versions cannot be read back) or failed (any card that did not become ready). The cards in
// `rejected_devices`, selected by the user but left out of the install for an error, are failed cards as
// well. The activation advice runs before the results document is written, so the document carries the
// run's reset advice.
int verify_post_installation_versions(const device::VTDeviceList& vt_devices,
                                      const std::optional<std::string>& export_dir, bool runtime,
                                      bool deferred, const VerificationReports& reports,
                                      const device::VTDeviceList& rejected_devices = {});

}  // namespace kora_installer::utils::installation
