/*
 * Checks discovery from the PCI listing to fully described cards. The listing is parsed into
 * devices, a set-up function then runs for them in parallel with one retry, and the set-up itself
 * fills each card from the listing, the address map and a series of tools. The parallel tests pass
 * in their own set-up function and share counters and events under a mutex. The remaining tests
 * use fake command-line tools, and the last two run the whole path from starting the pdt service
 * to the returned list.
 */
#include "kora_installer/utils/device/device_discovery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "kora_installer/utils/core/interrupt.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/vt_utils.hpp"
#include "support/captured_stdout.hpp"
#include "support/eventually.hpp"
#include "support/fake_tools.hpp"
#include "support/file_text.hpp"
#include "support/run_log_dir.hpp"

namespace kora_installer::utils::device {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::RunLogDir;

// The cards differ on purpose. Bus 03 has a second port and a management function with id c00a,
// bus 04 has a management function of another class, and bus 05 has none but carries a card id on
// function 2. Bus AF is written in upper case for the card and in lower case for its management
// function, so matching the two must ignore case.
constexpr const char* LISTING =
    "0000:00:00.0 Host bridge [0600]: Quarrel Systems root complex [7a11:0f01]\n"
    "0000:03:00.0 Ethernet controller [0200]: Ventaro VT3 family [1e7a:c003] (rev 01)\n"
    "0000:03:00.1 Ethernet controller [0200]: Ventaro VT3 family [1e7a:c003] (rev 01)\n"
    "0000:03:00.2 DMA controller [0801]: Ventaro VT3 Management [1e7a:c00a] (rev 01)\n"
    "0000:04:00.0 Ethernet controller [0200]: Ventaro VT4 family [1e7a:c004]\n"
    "0000:04:00.2 Non-Essential Instrumentation [1300]: Ventaro Management [1e7a:c00a]\n"
    "0000:05:00.0 Ethernet controller [0200]: Ventaro VT2 family [1e7a:c002]\n"
    "0000:05:00.2 Ethernet controller [0200]: Ventaro VT2 family [1e7a:c002]\n"
    "0000:AF:00.0 Ethernet controller [0200]: Ventaro VT3 family [1e7a:c003]\n"
    "0000:af:00.3 System peripheral [0880]: Ventaro VT3 Management [1e7a:c00a]\n";

std::vector<std::string> described(const VTDeviceList& devices) {
    std::vector<std::string> texts;
    for (const auto& device : devices) texts.push_back(to_string(device->identification));
    return texts;
}

TEST(ParseVtDevices, CardsInListingOrderWithoutTheirSecondFunction) {
    // Function 1 of bus 03 is dropped as the second port of a card already found, while function 2
    // of bus 05 stays as a card of its own. The address keeps the spelling of the listing.
    EXPECT_EQ(described(DeviceDiscovery::parse_vt_devices(LISTING)),
              (std::vector<std::string>{"VT3@0000:03:00.0", "VT4@0000:04:00.0", "VT2@0000:05:00.0",
                                        "VT2@0000:05:00.2", "VT3@0000:AF:00.0"}));
    EXPECT_EQ(described(parse_vt_devices(LISTING)), described(DeviceDiscovery::parse_vt_devices(LISTING)));
    // Neither line is enough: the first has an Ethernet class but the management id, the second a
    // card id but no class text.
    EXPECT_TRUE(
        DeviceDiscovery::parse_vt_devices("0000:03:00.0 Ethernet [1e7a:c00a]\n0000:03:00.0 [1e7a:c003]\n")
            .empty());
}

// Shared state for set-up functions that run on several threads at once. Access from inside them
// goes through the mutex, since neither the vector nor the map may be changed by two threads at
// the same time.
class SetupInParallel : public ::testing::Test {
  protected:
    RunLogDir logs_;
    testing::CapturedStdout out_;
    std::mutex mutex_;
    std::vector<std::string> events_;
    std::map<std::string, int> attempts_;

    // Counts and returns under one lock, so the caller gets its own attempt number: 1 on the first
    // try, 2 on the retry.
    int attempt(const VTDevice& device) {
        std::lock_guard lock(mutex_);
        return ++attempts_[device.vt_pci_address()];
    }
    void record(const std::string& event) {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    // Takes the lock because one thread polls this while another may be adding an event.
    bool recorded(const std::string& event) {
        std::lock_guard lock(mutex_);
        return std::find(events_.begin(), events_.end(), event) != events_.end();
    }
};

TEST_F(SetupInParallel, FailedCardsGetOneMoreAttemptAsSoonAsTheyFail) {
    const VTDeviceList devices{std::make_shared<VTDevice>("0000:03:00.0", "vt3"),
                               std::make_shared<VTDevice>("0000:04:00.0", "vt4"),
                               std::make_shared<VTDevice>("0000:05:00.0", "vt2")};
    setup_devices_in_parallel(devices, [this](VTDevice& device) {
        const int n = attempt(device);
        const std::string address = device.vt_pci_address();
        if (address == "0000:03:00.0" && n == 1) throw std::runtime_error("first attempt lost");
        // An int has no what() text, so this checks that failures of any type are caught in the
        // worker and retried like the others.
        if (address == "0000:04:00.0") throw 42;
        // The slow card ends only after the retry of the other: a retry that waited for it never comes.
        if (address == "0000:05:00.0") testing::eventually([&] { return recorded("0000:03:00.0 done"); });
        record(address + " done");
    });
    EXPECT_EQ(attempts_,
              (std::map<std::string, int>{{"0000:03:00.0", 2}, {"0000:04:00.0", 2}, {"0000:05:00.0", 1}}));
    // The order is the proof: the first card's retry is recorded while the slow card is still
    // running. The card on bus 04 throws before it records anything, so it has no event.
    EXPECT_EQ(events_, (std::vector<std::string>{"0000:03:00.0 done", "0000:05:00.0 done"}))
        << "the retry does not wait for the slow card";
    // Two attempts are one retry, hence the 1 in the message. The card that succeeded on its
    // second attempt is not mentioned.
    EXPECT_EQ(out_.text(), "ERROR: Failed fetching details of 0000:04:00.0 DPU after 1 retries\n");
    const auto kept = RunLogDir::logs(logs_.card_folder("0000:04:00.0"), "VT_0000_04_00.0_setup_error");
    ASSERT_EQ(kept.size(), 1u);
    // The log has the usual command header with the name of the set-up step in place of a command
    // line, and a fixed text because the thrown value carries no message.
    EXPECT_EQ(read_file(kept[0]), "Command: setup_device_properties\n\nunknown error");
    // A failure that the retry makes good leaves no log folder behind.
    EXPECT_FALSE(std::filesystem::exists(logs_.card_folder("0000:03:00.0")));
}

TEST_F(SetupInParallel, CardsWithTheSameAddressAreRetriedEachOnTheirOwn) {
    const VTDeviceList devices{std::make_shared<VTDevice>("0000:03:00.0", "vt3"),
                               std::make_shared<VTDevice>("0000:03:00.0", "vt3")};
    // Counted per object, because the two cards share an address and a count by address would mix
    // them up. Retry bookkeeping keyed by address would lose one of the two.
    std::map<const VTDevice*, int> calls;
    setup_devices_in_parallel(devices, [&](VTDevice& device) {
        {
            std::lock_guard lock(mutex_);
            // The first call for a card counts 1 and goes on to throw; the second counts 2 and
            // returns normally. The inner block releases the lock before the throw.
            if (++calls[&device] == 2) return;
        }
        throw std::runtime_error("flaky");
    });
    EXPECT_EQ(calls.at(devices[0].get()), 2);
    EXPECT_EQ(calls.at(devices[1].get()), 2);
    EXPECT_EQ(out_.text(), "");
}

TEST_F(SetupInParallel, AnInterruptedSetupEndsDiscoveryOnceTheOthersFinish) {
    const VTDeviceList devices{std::make_shared<VTDevice>("0000:03:00.0", "vt3"),
                               std::make_shared<VTDevice>("0000:04:00.0", "vt4")};
    // The interrupt is thrown at once while the other card still sleeps for 100 ms. It has to
    // reach the caller, but not before the running set-up has ended; otherwise "vt4 done" would be
    // missing from the events below.
    EXPECT_THROW(setup_devices_in_parallel(devices,
                                           [this](VTDevice& device) {
                                               attempt(device);
                                               if (device.device_type() == DeviceType::VT3)
                                                   throw core::Interrupted{};
                                               std::this_thread::sleep_for(100ms);
                                               record("vt4 done");
                                           }),
                 core::Interrupted);
    EXPECT_EQ(events_, std::vector<std::string>{"vt4 done"});
    EXPECT_EQ(attempts_.at("0000:03:00.0"), 1) << "no retry after an interrupt";
    // An interrupt is not reported as a failed card, so no error line is printed.
    EXPECT_EQ(out_.text(), "");
}

class DeviceSetup : public ::testing::Test {
  protected:
    void SetUp() override {
        // Answers per card address; the DPU query of 0000:05:00.2 reports a split card.
        tools_.add("ignis",
                   "case \"$2\" in\n"
                   "  0000:05:00.2) printf 'PSID: VT_0000000052\\nSplitcard: Yes\\nFW Version: 24.1\\n' ;;\n"
                   "  *) printf 'PSID:   VT_0000000042  \\nFW Version: 32.41.1000\\n' ;;\n"
                   "esac");
        tools_.add("cvxconfig",
                   "echo '   EMBEDDED_CPU_MODE   EMBEDDED_CPU(1)  EMBEDDED_CPU(1)  EMBEDDED_CPU(1)'");
        // The address is echoed inside the part number, which lets a test see which card was asked
        // about.
        tools_.add("lspci", "printf '[PN] Part number: P-%s\\n[SN] Serial number: S-1\\n' \"$2\"");
        tools_.add("cvxprivhost", "echo 'level: RESTRICTED'");
        // These tools fail in every test of this fixture, so the set-up has to get past them and
        // still fill in the rest.
        for (const char* tool : {"cvxreg", "cvxfwreset"}) tools_.add(tool, "exit 1");
    }
    RunLogDir logs_;
    testing::FakeTools tools_;
    // Bus 05 is left out, so its cards have no device path to find.
    const PciPdtMap map_{{"0000:03:00.0", "/dev/pdt/dv49155_pciconf0"},
                         {"0000:04:00.0", "/dev/pdt/dv49155_pciconf1"},
                         {"0000:AF:00.0", "/dev/pdt/dv49155_pciconf2"}};
};

TEST_F(DeviceSetup, FillsTheCardFromTheListingTheMapAndTheTools) {
    VTDevice card("0000:03:00.0", "vt3");
    testing::CapturedStdout out;
    setup_device_properties(card, map_, LISTING);
    // The management function is found in the listing text handed in, on the same bus as the card.
    EXPECT_EQ(card.tbus_pci_address(), "0000:03:00.2");
    EXPECT_EQ(card.pdt_address(), "/dev/pdt/dv49155_pciconf0");
    EXPECT_EQ(card.psid(), "VT_0000000042");
    // The mode comes from the EMBEDDED_CPU_MODE row of cvxconfig, where EMBEDDED_CPU(1) reads as
    // DPU. In the same way, the level RESTRICTED from cvxprivhost gives the state DISABLED.
    EXPECT_EQ(card.mode(), "DPU");
    EXPECT_EQ(card.part_number(), "P-0000:03:00.0");
    EXPECT_EQ(card.serial_number(), "S-1");
    EXPECT_EQ(card.nic_fw_privileged_state(), "DISABLED");
    EXPECT_FALSE(card.running_dual_fw());
    EXPECT_EQ(out.text().find("WARN: No management interface"), std::string::npos) << out.text();
    std::vector<std::string> tools;
    // Keeps the first word of each recorded call, the tool name, so that order and number can be
    // compared without the arguments.
    for (const std::string& call : core::splitlines(tools_.calls())) tools.push_back(core::split(call).at(0));
    std::vector<std::string> order{"ignis"};
    // Each of these calls exits with 1, so the full count of ten also shows that one failed
    // register query does not cut the following ones short.
    order.insert(order.end(), 10, "cvxreg");  // MCQI running and pending, then MISOC of four components
    order.insert(order.end(), {"cvxconfig", "lspci", "cvxprivhost", "cvxfwreset"});
    EXPECT_EQ(tools, order) << tools_.calls();
    EXPECT_NE(tools_.calls().find("cvxfwreset -d /dev/pdt/dv49155_pciconf0 q\n"), std::string::npos);
}

TEST_F(DeviceSetup, Vt4CardsAreNotAskedForResetCapabilities) {
    VTDevice card("0000:04:00.0", "vt4");
    setup_device_properties(card, map_, LISTING);
    EXPECT_EQ(card.pdt_address(), "/dev/pdt/dv49155_pciconf1");
    EXPECT_EQ(tools_.calls().find("cvxfwreset"), std::string::npos) << tools_.calls();
}

TEST_F(DeviceSetup, ManagementFunctionWarningAndItsExceptions) {
    // The expected address is empty for bus 04 although the listing has a management function
    // there, because the search is skipped for that type. On bus AF the result keeps the
    // lower-case spelling of the listing and is function 3, so the function number is not fixed at
    // 2.
    const struct {
        const char* address;
        const char* type;
        std::optional<std::string> tbus_pci_address;
        bool warned;
    } cases[] = {
        {"0000:04:00.0", "vt4", std::nullopt, false},  // a VT4 card has no boot channel to look for
        {"0000:05:00.0", "vt2", std::nullopt, true},
        {"0000:05:00.2", "vt2", std::nullopt, false},  // split card
        {"0000:AF:00.0", "vt3", "0000:af:00.3", false},
    };
    for (const auto& c : cases) {
        VTDevice card(c.address, c.type);
        // A new capture for each card keeps the warning of one case out of the text checked for
        // the next.
        testing::CapturedStdout out;
        setup_device_properties(card, map_, LISTING);
        EXPECT_EQ(card.tbus_pci_address(), c.tbus_pci_address) << c.address;
        const std::string warning =
            std::string("WARN: No management interface found for VT device ") + c.address;
        EXPECT_EQ(out.text().find(warning) != std::string::npos, c.warned) << c.address << "\n" << out.text();
        EXPECT_TRUE(card.psid().has_value()) << "the set-up goes on after the search: " << c.address;
    }
}

TEST_F(DeviceSetup, CardMissingFromTheMapKeepsNoToolsPath) {
    VTDevice card("0000:05:00.0", "vt2");
    // The old path is set first to show that a card absent from the map has its path cleared, not
    // left as it was. The PSID is still read, because ignis is asked by PCI address.
    card.set_pdt_address("/dev/pdt/stale");
    testing::CapturedStdout out;
    setup_device_properties(card, map_, LISTING);
    EXPECT_EQ(card.pdt_address(), std::nullopt);
    EXPECT_EQ(card.psid(), "VT_0000000042");
}

TEST(GetVtDevicesInParallel, FailingListingIsLoggedAndEndsDiscovery) {
    RunLogDir logs;
    testing::FakeTools tools;
    tools.add("pdt", "exit 0");
    tools.add("lspci", "echo 'lspci: cannot open /sys/bus/pci'; exit 2");
    testing::CapturedStdout out;
    EXPECT_TRUE(get_vt_devices_in_parallel().empty());
    EXPECT_EQ(out.text(), "ERROR: Failed to run lspci command: lspci: cannot open /sys/bus/pci\n\n");
    // The service is started before the listing is taken. After the failed listing nothing else is
    // called, so neither the pdt status nor any card query is made.
    EXPECT_EQ(tools.calls(), "pdt start\nlspci -D -nn\n");
    const auto kept = RunLogDir::logs(logs.path(), "lspci_cmd_output");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept[0]), "Command: lspci -D -nn\n\nlspci: cannot open /sys/bus/pci\n");
}

TEST(GetVtDevicesInParallel, ToolsServiceFailureDoesNotStopDiscovery) {
    RunLogDir logs;
    testing::FakeTools tools;
    // The first start leaves a marker file and fails; a later start would find the marker and
    // succeed. The status line gives the address as 03:00.0 without the domain, and it still has
    // to match the card at 0000:03:00.0.
    tools.add("pdt",
              "case \"$1\" in\n"
              "  start) marker=\"$(dirname \"$0\")/../started\"\n"
              "         [ -e \"$marker\" ] && exit 0\n"
              "         : > \"$marker\"; echo 'already running?'; exit 1 ;;\n"
              "  status) echo 'VT3 /dev/pdt/dv49155_pciconf0 03:00.0 ok' ;;\n"
              "esac");
    // The listing is printed just for calls that begin with -D. Other lspci calls, such as the one
    // for part numbers, succeed with no output.
    tools.add("lspci",
              "if [ \"$1\" = -D ]; then printf '%s\\n' "
              "'0000:03:00.0 Ethernet controller [0200]: Ventaro VT3 family [1e7a:c003]' "
              "'0000:03:00.2 DMA controller [0801]: Ventaro Management [1e7a:c00a]'; fi");
    // With all the detail tools failing, the card must still be returned with what the listing and
    // the pdt status provide.
    for (const char* tool : {"ignis", "cvxconfig", "cvxprivhost", "cvxreg", "cvxfwreset"})
        tools.add(tool, "exit 1");
    testing::CapturedStdout out;
    const VTDeviceList devices = get_vt_devices_in_parallel();
    ASSERT_EQ(described(devices), std::vector<std::string>{"VT3@0000:03:00.0"});
    EXPECT_EQ(devices[0]->pdt_address(), "/dev/pdt/dv49155_pciconf0");
    EXPECT_EQ(devices[0]->tbus_pci_address(), "0000:03:00.2");
    // The failed start is reported with the tool's own text, and the ignis call checked below
    // shows that the card set-up ran all the same.
    EXPECT_NE(out.text().find("Failed to start KVL: already running?"), std::string::npos) << out.text();
    EXPECT_NE(tools.calls().find("ignis -d 0000:03:00.0 q full"), std::string::npos) << tools.calls();
}

}  // namespace
}  // namespace kora_installer::utils::device
