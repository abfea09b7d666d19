/*
 * Runs verify_post_installation_versions on hand-built card lists and checks the exit code, the
 * order of the report callbacks, the cards handed over as failed and the text printed. Recorder
 * supplies callbacks that only log that they were called, so no real report is needed. The first
 * test walks a table of card mixes; the second swaps two callbacks for throwing ones and expects
 * the result to stand.
 */
#include "kora_installer/utils/installation/post_install_verification.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "kora_installer/utils/device/vt_device.hpp"
#include "support/captured_stdout.hpp"

namespace kora_installer::utils::installation {
namespace {

using device::VTDevice;
using device::VTDeviceList;

// Readiness is the one outcome set here; no version is given, so cards of the same type differ
// only by address and this flag.
device::VTDevicePtr card(const std::string& address, const std::string& type, bool ready) {
    auto made = std::make_shared<VTDevice>(address, type);
    made->set_dpu_ready(ready);
    return made;
}

std::vector<std::string> addresses(const VTDeviceList& cards) {
    std::vector<std::string> list;
    for (const auto& c : cards) list.push_back(c->vt_pci_address());
    return list;
}

struct Recorder {
    std::vector<std::string> calls;
    std::vector<std::string> failed;
    // The callbacks capture this, so the Recorder must outlive the returned reports and stay at
    // the same address while they are in use.
    VerificationReports reports() {
        return {.display_results = [this](const auto&) { calls.push_back("results"); },
                .display_summary =
                    [this](const auto&, const VTDeviceList& failed_cards) {
                        calls.push_back("summary");
                        // The order is kept as received, so a comparison with this list also
                        // checks how the failed cards were sorted.
                        failed = addresses(failed_cards);
                    },
                .reset_advice = [this](const auto&, const VTDeviceList&) { calls.push_back("advice"); },
                .export_results = [this](const auto&, const VTDeviceList&,
                                         const std::optional<std::string>&) { calls.push_back("export"); }};
    }
};

TEST(PostInstallVerificationTest, EveryCardThatDidNotBecomeReadyIsFailedWhateverItsGeneration) {
    struct Case {
        VTDeviceList cards;
        int exit_code;
        std::vector<std::string> calls;
        std::vector<std::string> failed;
        std::vector<std::string> printed;
    };
    // No case expects "results". In the last one the vt4 card 05 is listed before the vt3 card 06,
    // yet the summary must receive 06 first; the ready card 07 is only noted as unverified, and
    // the exit code is 1.
    const std::vector<Case> cases{
        {{}, 0, {"advice"}, {}, {}},
        {{card("0000:03:00.0", "vt2", true)},
         0,
         {"advice"},
         {},
         {"\nNote: 1 VT2 device(s) completed installation without verification:\n  - 0000:03:00.0: "
          "Installation "
          "completed\n",
          "\nInstallation completed successfully.\nNote: Post-installation verification is not available on "
          "VT2 "
          "devices.\n"}},
        // A failed VT2 card: no "completed successfully", and the card reaches the summary as failed.
        {{card("0000:03:00.0", "vt2", true), card("0000:04:00.0", "vt2", false)},
         1,
         {"summary", "advice", "export"},
         {"0000:04:00.0"},
         {"Note: 1 VT2 device(s)"}},
        {{card("0000:05:00.0", "vt4", false), card("0000:06:00.0", "vt3", false),
          card("0000:07:00.0", "vt4", true)},
         1,
         {"summary", "advice", "export"},
         {"0000:06:00.0", "0000:05:00.0"},
         {"\nNote: 1 VT4 device(s) completed installation without verification:\n  - 0000:07:00.0"}},
    };
    for (const auto& c : cases) {
        // A fresh recorder and capture for each case keep earlier calls and output from leaking
        // into the comparison.
        Recorder recorder;
        testing::CapturedStdout out;
        EXPECT_EQ(verify_post_installation_versions(c.cards, std::nullopt, false, false, recorder.reports()),
                  c.exit_code);
        EXPECT_EQ(recorder.calls, c.calls);
        EXPECT_EQ(recorder.failed, c.failed);
        for (const auto& text : c.printed) EXPECT_NE(out.text().find(text), std::string::npos) << out.text();
        if (c.exit_code != 0) {
            EXPECT_EQ(out.text().find("completed successfully"), std::string::npos);
        }
    }
}

TEST(PostInstallVerificationTest, AFailingAdviceOrDocumentDoesNotChangeTheExitCode) {
    Recorder recorder;
    // The two callbacks not replaced below still write into recorder.
    VerificationReports reports = recorder.reports();
    reports.reset_advice = [](const auto&, const auto&) { throw std::runtime_error("no analysis"); };
    reports.export_results = [](const auto&, const auto&, const auto&) {
        throw std::runtime_error("disk full");
    };
    testing::CapturedStdout out;
    // The 1 comes from the card that is not ready; both exceptions must be caught inside the call,
    // or this expression would throw.
    EXPECT_EQ(
        verify_post_installation_versions({card("0000:03:00.0", "vt3", false)}, "/x", false, false, reports),
        1);
    EXPECT_NE(out.text().find("Warning: Failed to export results to YAML: disk full\n"), std::string::npos);
    EXPECT_EQ(out.text().find("POWER CYCLE WARNING"), std::string::npos) << "no card has a pending version";
}

}  // namespace
}  // namespace kora_installer::utils::installation
