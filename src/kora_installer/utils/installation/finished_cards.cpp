/*
 * Compares a copy of each card's progress entry with the caller's set of cards already counted, so
 * the same set must be passed on every call of a run for the numbers to go on.
 */
#include "kora_installer/utils/installation/finished_cards.hpp"

#include <fmt/format.h>

#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/installation/install_progress.hpp"

namespace kora_installer::utils::installation {

std::vector<FinishedCard> count_finished_cards(const device::VTDeviceList& cards, std::size_t total,
                                               InstallProgress& progress,
                                               std::set<const device::VTDevice*>& counted) {
    std::vector<FinishedCard> finished;
    for (const auto& card : cards) {
        const ProgressEntry entry = progress.snapshot(*card);
        if (!entry.finished() || counted.contains(card.get())) continue;
        std::optional<std::string> done_line;
        // The card joins the set only afterwards, hence the plus one: with two of four counted, it
        // reads "3/4". A failed card takes a number too, without a line.
        if (entry.ready)
            done_line = fmt::format("{}/{} done: Device {} is ready", counted.size() + 1, total,
                                    card->vt_pci_address());
        counted.insert(card.get());
        finished.push_back({card, std::move(done_line)});
    }
    return finished;
}

}  // namespace kora_installer::utils::installation
