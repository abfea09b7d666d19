#include "kora_installer/utils/installation/finished_cards.hpp"

#include <gtest/gtest.h>

#include "kora_installer/utils/device/vt_device.hpp"
#include "kora_installer/utils/installation/install_progress.hpp"

namespace kora_installer::utils::installation {
namespace {

using device::VTDevice;

void finish(InstallProgress& progress, const VTDevice& card, bool ready) {
    progress.with_entry(card, [ready](ProgressEntry& entry) {
        entry.install_done = entry.monitor_done = true;
        entry.ready = ready;
        return 0;
    });
}

// (address, done line or "-") of each card a count took in.
std::vector<std::pair<std::string, std::string>> taken(const std::vector<FinishedCard>& finished) {
    std::vector<std::pair<std::string, std::string>> cards;
    for (const auto& card : finished)
        cards.emplace_back(card.device->vt_pci_address(), card.done_line.value_or("-"));
    return cards;
}

// The supervision counts the cards once inside its loop and once more after it: a card that finished
// after the loop's last count gets its done line then, numbered after the cards counted before it, so the
// count reaches every card that finished.
TEST(FinishedCardsTest, EachFinishedCardCountsOnceAndOneDoneAfterTheLoopsLastCountStillGetsItsLine) {
    const device::VTDeviceList cards{std::make_shared<VTDevice>("0000:03:00.0", "vt3"),
                                     std::make_shared<VTDevice>("0000:04:00.0", "vt3"),
                                     std::make_shared<VTDevice>("0000:05:00.0", "vt3")};
    InstallProgress progress(cards);
    std::set<const VTDevice*> counted;

    finish(progress, *cards[2], /*ready=*/false);
    finish(progress, *cards[0], /*ready=*/true);
    progress.with_entry(*cards[1], [](ProgressEntry& entry) { return entry.install_done = true; });
    EXPECT_EQ(taken(count_finished_cards(cards, 3, progress, counted)),
              (std::vector<std::pair<std::string, std::string>>{
                  {"0000:03:00.0", "1/3 done: Device 0000:03:00.0 is ready"}, {"0000:05:00.0", "-"}}));

    finish(progress, *cards[1], /*ready=*/true);  // after the loop's last count
    EXPECT_EQ(taken(count_finished_cards(cards, 3, progress, counted)),
              (std::vector<std::pair<std::string, std::string>>{
                  {"0000:04:00.0", "3/3 done: Device 0000:04:00.0 is ready"}}));
    EXPECT_TRUE(count_finished_cards(cards, 3, progress, counted).empty());
    EXPECT_EQ(counted.size(), 3u);
}

}  // namespace
}  // namespace kora_installer::utils::installation
