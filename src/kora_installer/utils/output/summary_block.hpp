// Pieces that several result documents share: the categorised summary block that opens the upgrade
// results and firmware comparison documents, and the list of serial numbers that names a document's cards.
#pragma once

#include "kora_installer/utils/device/comparison_analysis.hpp"
#include "kora_installer/utils/device/vt_device_fwd.hpp"
#include "kora_installer/utils/output/yaml_writer.hpp"

namespace kora_installer::utils::output {

// "Statistics", "Matching_Devices", "Matching_Pending_Activation", "Not_Matching_Devices" (its groups
// "Version_Mismatch", "Mismatch_And_Failed_To_Fetch", "Failed_To_Fetch", then "Installation_Errors" when a
// card failed to install, each entry with the card's "Reason" when a check rejected it) and, with
// `emit_3ps_section`, "3PS_Issue_Devices": the flagged cards of the summary joined with the flagged failed
// cards, each serial number once, counted as "3ps_issue". A group maps serial numbers to entries and is null
// when empty. Cards sharing a serial number share one entry, the later card's. Without `emit_3ps_section` no
// 3PS key appears. nlohmann::json's out_of_range for a summary that lacks a key build_comparison_summary
// always writes.
YamlDocument _build_summary_yaml(const device::ComparisonSummary& summary,
                                 const device::VTDeviceList& failed_devices = {},
                                 bool emit_3ps_section = false);

// The serial number of each card (then of each failed card), "N/A" for a card without one; a card given
// twice is listed twice.
YamlDocument _build_device_list_generic(const device::VTDeviceList& devices,
                                        const device::VTDeviceList& failed_devices = {});

}  // namespace kora_installer::utils::output
