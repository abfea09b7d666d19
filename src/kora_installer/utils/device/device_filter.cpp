// The user's card filters of device_validation: part number, PSID, tools' device path, NIC mode,
// split-card duplicates and exclusions.
#include <algorithm>
#include <map>
#include <set>

#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/device/device_validation.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"

namespace kora_installer::utils::device {
namespace {

using infrastructure::ConsoleLine;
using infrastructure::print;

// Pairs the list with a flag that is true when at least one card is left. The flag is worked out
// before the list is moved from.
FilterResult kept(VTDeviceList devices) {
    const bool remaining = !devices.empty();
    return {remaining, std::move(devices)};
}

// Trimmed, then without any trailing "/": "/dev/pdt/x/ " and "/dev/pdt/x" name the same device.
std::string normalised_path(const std::optional<std::string>& path) {
    // A missing path and an empty one both come out as an empty text, and so does a lone "/".
    std::string text = core::strip(path.value_or(""));
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

// An absent list and an empty one are treated alike: neither counts as given.
bool given(const OptionalTextList& criterion) {
    return criterion && !criterion->empty();
}

// The comparison is exact, including case and spaces. A card that lacks the value is never listed.
bool listed(const OptionalTextList& criterion, const std::optional<std::string>& value) {
    return given(criterion) && value &&
           std::find(criterion->begin(), criterion->end(), *value) != criterion->end();
}

// A serial number is required as well, because filter_splitcard_duplicates groups by it. A split
// card without one is handled like an ordinary card and kept.
bool is_splitcard_function(const VTDevice& device) {
    const auto splitcard = device.ignis_dict.find("Splitcard");
    return splitcard != device.ignis_dict.end() && splitcard->second == "Yes" && device.serial_number() &&
           !device.serial_number()->empty();
}

// Picks the function that stands for a whole split card: the first in list order with a boot
// channel address, or else the one with the lowest address. The group must not be empty, because
// the result of min_element is dereferenced. The returned reference points into the group, so the
// group has to outlive it.
const VTDevicePtr& kept_function(const VTDeviceList& group) {
    for (const auto& device : group)
        if (device->tbus_pci_address() && !device->tbus_pci_address()->empty()) return device;
    // Without a management interface (VT4 in NIC mode) the primary function is the lowest address.
    return *std::min_element(group.begin(), group.end(), [](const VTDevicePtr& a, const VTDevicePtr& b) {
        // A plain text comparison gives address order here because the fields have a fixed width
        // with leading zeros: "0000:03:00.0" sorts before "0000:03:00.1".
        return a->vt_pci_address() < b->vt_pci_address();
    });
}

}  // namespace

// Keeps the cards whose part number equals the target exactly, in list order, and prints one line
// with the reason for each card left out. An unknown part number has its own wording, so it can be
// told from a real mismatch.
FilterResult DeviceFilter::filter_by_opn(const VTDeviceList& devices, const std::string& target_opn) {
    VTDeviceList kept_devices;
    std::size_t filtered = 0;
    for (const auto& device : devices) {
        const auto& part_number = device->part_number();
        // An unknown part number never matches, not even an empty bundle OPN.
        if (part_number && !part_number->empty() && *part_number == target_opn) {
            kept_devices.push_back(device);
            continue;
        }
        ++filtered;
        // Values from outside, such as addresses and part numbers, go through foreign(), and the
        // program's own wording goes through add(). New messages should keep the two apart in the
        // same way.
        ConsoleLine line("  Excluded: ");
        line.foreign(device->vt_pci_address());
        if (!part_number || part_number->empty()) {
            line.add(" (OPN unknown \u2014 could not read part number; cannot match bundle OPN '")
                .foreign(target_opn)
                .add("')");
        } else {
            line.add(" (OPN ").foreign(*part_number).add(" != ").foreign(target_opn).add(")");
        }
        print(line);
    }
    if (filtered > 0)
        print(ConsoleLine("Filtered out " + std::to_string(filtered) +
                          " device(s) - keeping only devices with OPN '")
                  .foreign(target_opn)
                  .add("'"));
    return kept(std::move(kept_devices));
}

// Works like filter_by_opn, except that a card with an unknown PSID is dropped without a line of
// its own. It still counts in the total: with PSIDs A, B and none and the target A, one line is
// printed for B and the total says 2.
FilterResult DeviceFilter::filter_by_psid(const VTDeviceList& devices, const std::string& target_psid) {
    VTDeviceList kept_devices;
    std::size_t filtered = 0;
    for (const auto& device : devices) {
        const auto& psid = device->psid();
        if (psid && !psid->empty() && *psid == target_psid) {
            kept_devices.push_back(device);
            continue;
        }
        ++filtered;
        if (!psid || psid->empty()) continue;
        print(ConsoleLine("Device ")
                  .foreign(device->vt_pci_address())
                  .add(" PSID ")
                  .foreign(*psid)
                  .add(" doesn't match required ")
                  .foreign(target_psid)
                  .add(" - Skipping"));
    }
    if (filtered > 0)
        print(ConsoleLine("Filtered out " + std::to_string(filtered) +
                          " device(s) - keeping only devices with PSID '")
                  .foreign(target_psid)
                  .add("'"));
    return kept(std::move(kept_devices));
}

// Both sides are normalised before they are compared, so a trailing slash or outer space in the
// option makes no difference. The messages show the value as it was passed in.
FilterResult DeviceFilter::filter_by_device(const VTDeviceList& devices,
                                            const std::optional<std::string>& target_device) {
    const std::string target = normalised_path(target_device);
    const std::string shown_target = target_device.value_or("");
    VTDeviceList kept_devices;
    for (const auto& device : devices)
        if (normalised_path(device->pdt_address()) == target) kept_devices.push_back(device);
    if (kept_devices.empty()) {
        // Only cards that have a path are offered as choices; if there are none, the message says
        // "none".
        TextList available;
        for (const auto& device : devices)
            if (device->pdt_address() && !device->pdt_address()->empty())
                available.push_back(*device->pdt_address());
        print(ConsoleLine("No device matches --device '")
                  .foreign(shown_target)
                  .add("'. Available PDT devices: ")
                  .foreign(available.empty() ? "none" : core::join(available, ", ")));
    } else if (kept_devices.size() < devices.size()) {
        // Nothing is printed when every card matched, since the list did not change.
        print(ConsoleLine("Filtered to device matching --device '").foreign(shown_target).add("'"));
    }
    return kept(std::move(kept_devices));
}

FilterResult DeviceFilter::filter_by_nic_mode(const VTDeviceList& devices) {
    VTDeviceList kept_devices;
    std::size_t filtered = 0;
    for (const auto& device : devices) {
        const auto mode = device->mode();
        // An empty mode never equals "NIC", so a card whose mode is not known is skipped and shown
        // as Unknown.
        if (mode == "NIC") {
            kept_devices.push_back(device);
            continue;
        }
        ++filtered;
        print(ConsoleLine("  Skipping ")
                  .foreign(device->vt_pci_address())
                  .add(": device is in " + (mode && !mode->empty() ? *mode : "Unknown") +
                       " mode (NIC mode required)"));
    }
    if (filtered > 0) print("Filtered out " + std::to_string(filtered) + " non-NIC-mode device(s)");
    return kept(std::move(kept_devices));
}

// Gathers split-card functions with the same serial number into a group and keeps one function of
// each group. Ordinary cards come first in the result and the groups follow, so the list order can
// change: for A1, B, A2, where A1 and A2 share a serial number, the result is B and then A1 or A2.
FilterResult DeviceFilter::filter_splitcard_duplicates(const VTDeviceList& devices) {
    VTDeviceList result;
    TextList serial_order;
    std::map<std::string, VTDeviceList> groups;
    for (const auto& device : devices) {
        if (!is_splitcard_function(*device)) {
            result.push_back(device);
            continue;
        }
        const std::string& serial = *device->serial_number();
        // try_emplace leaves an existing group alone and tells whether the serial number is new.
        // The separate order list is needed because std::map would give the groups sorted by
        // serial number, not in the order they were found.
        auto [group, inserted] = groups.try_emplace(serial);
        if (inserted) serial_order.push_back(serial);
        group->second.push_back(device);
    }
    for (const auto& serial : serial_order) {
        const VTDeviceList& group = groups.at(serial);
        const VTDevicePtr& keep = kept_function(group);
        result.push_back(keep);
        // A split card of which only one function is in the list was not consolidated with
        // anything, so no message is due.
        if (group.size() == 1) continue;
        TextList dropped;
        for (const auto& device : group)
            if (device != keep) dropped.push_back(device->vt_pci_address());
        print(ConsoleLine("INFO: Splitcard detected - ")
                  .foreign(core::join(dropped, ", "))
                  .add(" consolidated with ")
                  .foreign(keep->vt_pci_address())
                  .add(" (same card: ")
                  .foreign(serial)
                  .add(")"));
    }
    return kept(std::move(result));
}

// A card is dropped as soon as one of the four lists names it, but all four are still checked, so
// the printed line gives every reason that applies.
FilterResult DeviceFilter::filter_excluded_devices(const VTDeviceList& devices,
                                                   const OptionalTextList& excluded_tbuss,
                                                   const OptionalTextList& excluded_pci_addresses,
                                                   const OptionalTextList& excluded_psids,
                                                   const OptionalTextList& excluded_devices) {
    // With nothing to exclude, the list comes back unchanged and the flag is true even for an
    // empty list, unlike the flag that kept() works out.
    if (!given(excluded_tbuss) && !given(excluded_pci_addresses) && !given(excluded_psids) &&
        !given(excluded_devices))
        return {true, devices};
    // The entries are normalised once here and the card paths in the loop, so "/dev/pdt/x/"
    // excludes a card at "/dev/pdt/x".
    std::set<std::string> excluded_paths;
    if (excluded_devices)
        for (const auto& entry : *excluded_devices) excluded_paths.insert(normalised_path(entry));

    VTDeviceList result;
    bool any_excluded = false;
    for (const auto& device : devices) {
        ConsoleLine reasons;
        bool excluded = false;
        // The excluded flag also tells whether a reason was written before, which puts the comma
        // only between reasons, as in "tbus: tbus0, device: /dev/pdt/x".
        const auto add_reason = [&](std::string_view label, const std::string& value) {
            if (excluded) reasons.add(", ");
            reasons.add(label).foreign(value);
            excluded = true;
        };
        if (listed(excluded_tbuss, device->tbus_device())) add_reason("tbus: ", *device->tbus_device());
        if (given(excluded_devices) && excluded_paths.contains(normalised_path(device->pdt_address())))
            add_reason("device: ", device->pdt_address().value_or(""));
        if (listed(excluded_pci_addresses, device->vt_pci_address()))
            add_reason("pci: ", device->vt_pci_address());
        if (listed(excluded_psids, device->psid())) add_reason("psid: ", *device->psid());
        if (!excluded) {
            result.push_back(device);
            continue;
        }
        // Puts one blank line ahead of the first excluded card, and none when no card is excluded.
        if (!any_excluded) print();
        any_excluded = true;
        print(ConsoleLine("Excluded: ").foreign(device->vt_pci_address()).add(" (").append(reasons).add(")"));
    }
    if (result.empty()) print("No devices remaining after exclusion filter");
    return kept(std::move(result));
}

// Sorts a mixed list by prefix: "/dev/pdt/x" goes to the paths and "tbus0" to the tbus names. An
// entry with neither prefix goes into neither list.
ExcludeEntries _split_exclude_entries(const OptionalTextList& entries) {
    ExcludeEntries split;
    if (!entries) return split;
    for (const auto& entry : *entries) {
        const std::string trimmed = core::strip(entry);
        if (core::starts_with(trimmed, "/dev/pdt/")) {
            split.excluded_devices.push_back(entry);
        } else if (core::starts_with(trimmed, "tbus")) {
            split.excluded_tbuss.push_back(entry);
        }
    }
    return split;
}

FilterResult filter_devices_by_opn(const VTDeviceList& vt_devices, const std::string& target_opn) {
    return DeviceFilter::filter_by_opn(vt_devices, target_opn);
}

FilterResult filter_devices_by_psid(const VTDeviceList& vt_devices, const std::string& target_psid) {
    return DeviceFilter::filter_by_psid(vt_devices, target_psid);
}

FilterResult filter_devices_by_device(const VTDeviceList& vt_devices,
                                      const std::optional<std::string>& target_device) {
    return DeviceFilter::filter_by_device(vt_devices, target_device);
}

FilterResult filter_nic_mode_devices(const VTDeviceList& vt_devices) {
    return DeviceFilter::filter_by_nic_mode(vt_devices);
}

FilterResult filter_splitcard_duplicate_devices(const VTDeviceList& vt_devices) {
    return DeviceFilter::filter_splitcard_duplicates(vt_devices);
}

// PCI addresses and PSIDs are passed as not given, so only paths and tbus names can exclude a card
// through this function.
FilterResult filter_excluded_devices(const VTDeviceList& vt_devices,
                                     const OptionalTextList& exclude_entries) {
    auto [tbuss, paths] = _split_exclude_entries(exclude_entries);
    return DeviceFilter::filter_excluded_devices(vt_devices, tbuss, std::nullopt, std::nullopt, paths);
}

// Uses only the paths of the mixed list. If it holds none, the empty list counts as not given and
// every card is kept.
FilterResult filter_excluded_devices_by_pdt_path(const VTDeviceList& vt_devices,
                                                 const OptionalTextList& exclude_entries) {
    return DeviceFilter::filter_excluded_devices(vt_devices, std::nullopt, std::nullopt, std::nullopt,
                                                 _split_exclude_entries(exclude_entries).excluded_devices);
}

// The counterpart for tbus names; paths in the mixed list have no effect here.
FilterResult filter_excluded_devices_by_tbus(const VTDeviceList& vt_devices,
                                             const OptionalTextList& exclude_entries) {
    return DeviceFilter::filter_excluded_devices(vt_devices,
                                                 _split_exclude_entries(exclude_entries).excluded_tbuss);
}

}  // namespace kora_installer::utils::device
