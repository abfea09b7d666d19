/*
 * Checks the screens and filters that cut a list of cards down to those an operation may work on.
 * Tests build cards with the card helper, hand a list to one function and compare the success
 * flag, the surviving cards in order and the exact printed text. The cards are shared pointers, so
 * comparing lists also shows that a function passes on the caller's objects. Filters mostly report
 * success as "something is left", whereas the compatibility check reports whether the operation is
 * allowed. Only the firmware-state tests need fake tools, because reactivating a card runs ignis.
 */
#include "kora_installer/utils/device/device_validation.hpp"

#include <gtest/gtest.h>

#include "kora_installer/cli/args.hpp"
#include "kora_installer/utils.hpp"
#include "kora_installer/utils/device/vt_device.hpp"
#include "support/captured_stdout.hpp"
#include "support/fake_tools.hpp"

namespace kora_installer::utils::device {
namespace {

using testing::CapturedStdout;

// Field order is part of how this is used: positional lists such as {"0000:03:00.0", "vt3",
// std::nullopt} fill the first three fields, and designated initialisers must follow the
// declaration order.
struct CardSpec {
    std::string address;
    std::string type = "vt3";
    // A PSID is present by default so that a card passes the prerequisite check unless a test
    // takes it away.
    OptionalText psid = std::string("VT_0000000001");
    OptionalText part_number = std::nullopt;
    OptionalText serial_number = std::nullopt;
    OptionalText mode = std::nullopt;
    OptionalText pdt_address = std::nullopt;
    OptionalText tbus_pci_address = std::nullopt;
    OptionalText tbus_device = std::nullopt;
    bool splitcard = false;
    bool running_dual_fw = false;
};

// Returns a shared pointer, which lets tests compare identity and see changes that a function
// makes to the same card.
VTDevicePtr card(const CardSpec& spec) {
    auto device = std::make_shared<VTDevice>(spec.address, spec.type);
    device->set_psid(spec.psid);
    device->set_part_number(spec.part_number);
    device->set_serial_number(spec.serial_number);
    device->set_mode(spec.mode);
    device->set_pdt_address(spec.pdt_address);
    device->set_tbus_pci_address(spec.tbus_pci_address);
    device->set_tbus_device(spec.tbus_device);
    device->set_running_dual_fw(spec.running_dual_fw);
    // The split-card mark lives in the ignis dictionary, not in a field of its own. Without the
    // flag the key stays absent.
    if (spec.splitcard) device->ignis_dict.set("Splitcard", "Yes");
    return device;
}

std::vector<std::string> addresses(const VTDeviceList& devices) {
    std::vector<std::string> result;
    for (const auto& device : devices) result.push_back(device->vt_pci_address());
    return result;
}

using Addresses = std::vector<std::string>;

TEST(PciAddressFormat, AcceptsOnlyTheFullFormWithOneOptionalFinalLineBreak) {
    // The form is four, two and two hex digits of either case, then one decimal digit for the
    // function: ".9" passes and ".a" does not. A single final line break is tolerated, but a
    // second one or a trailing blank is not.
    const std::pair<const char*, bool> cases[] = {
        {"0000:03:00.0", true},
        {"ABCD:ef:1F.9", true},
        {"0000:03:00.0\n", true},
        {"03:00.0", false},
        {"0000:3:00.0", false},
        {"0000:03:00.a", false},
        {"0000:03:00.0 ", false},
        {"0000:03:00.0\n\n", false},
        {"x0000:03:00.0", false},
        {"0000:03:00.00", false},
        {"", false},
    };
    for (const auto& [address, valid] : cases)
        EXPECT_EQ(DeviceValidator::_is_valid_pci_address(address), valid) << '"' << address << '"';
}

TEST(Prerequisites, DropsCardsWithOneLineEachInTheReportMode) {
    // The first card has no PSID and the third an empty one, which counts the same. The last has a
    // PSID but lacks the four-digit part in front of its address. Just 0000:04:00.0 passes both
    // checks.
    const VTDeviceList cards{card({"0000:03:00.0", "vt3", std::nullopt}), card({"0000:04:00.0"}),
                             card({"0000:05:00.0", "vt2", std::string()}), card({"05:00.0"})};
    // The mode is compared exactly and doubles as the prefix of each line. Lower-case "warn" is
    // not recognised and prints nothing, just like "SILENT", but the same cards are dropped in all
    // four modes.
    const std::pair<std::string, std::string> modes[] = {
        {"ERROR",
         "ERROR: Device 0000:03:00.0 has no PSID information\nERROR: Device 0000:05:00.0 has no PSID "
         "information\nERROR: Device 05:00.0 has invalid PCI address format\n"},
        {"WARN",
         "WARN: Device 0000:03:00.0 has no PSID information\nWARN: Device 0000:05:00.0 has no PSID "
         "information\nWARN: Device 05:00.0 has invalid PCI address format\n"},
        {"warn", ""},
        {"SILENT", ""},
    };
    for (const auto& [mode, lines] : modes) {
        CapturedStdout out;
        const auto [ok, kept] = check_vt_devices_prerequisites(cards, mode);
        EXPECT_TRUE(ok) << mode;
        EXPECT_EQ(addresses(kept), Addresses{"0000:04:00.0"}) << mode;
        EXPECT_EQ(kept.at(0), cards[1]) << "the caller's object, not a copy";
        EXPECT_EQ(out.text(), lines) << mode;
    }
    CapturedStdout out;
    // The flag is false both for an empty list and for a list whose cards were all dropped, so it
    // cannot tell the two apart.
    EXPECT_FALSE(check_vt_devices_prerequisites({}).has_remaining_devices);
    EXPECT_FALSE(check_vt_devices_prerequisites({cards[0]}).has_remaining_devices);
    // The dropped cards come back with their reasons, for the run to count them as failed.
    const CheckedCards checked = DeviceValidator::screen_prerequisites(cards, "SILENT");
    EXPECT_EQ(addresses(checked.devices), Addresses{"0000:04:00.0"});
    ASSERT_EQ(checked.rejected.size(), 3u);
    // Rejected cards come back in input order, each with the constant for its reason.
    const std::pair<VTDevicePtr, std::string_view> rejected[] = {
        {cards[0], NO_PSID_REASON}, {cards[2], NO_PSID_REASON}, {cards[3], INVALID_PCI_ADDRESS_REASON}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(checked.rejected[i].device, rejected[i].first) << i;
        EXPECT_EQ(checked.rejected[i].reason, rejected[i].second) << i;
    }
}

// Inside this unnamed namespace the fixture hides the enum FirmwareState of the enclosing
// namespace, so a plain use of that name here means the fixture.
class FirmwareState : public ::testing::Test {
  protected:
    // Reactivation fails for the card at bus 03 and succeeds for every other address.
    void SetUp() override {
        // The second argument is the address after -d, so one script can fail for one card and
        // succeed for the others.
        tools_.add("ignis",
                   "case \"$2\" in 0000:03:00.0) echo '-E- cannot reactivate'; exit 3;; esac; exit 0");
        // A tool named like the ignis subcommand is installed so that a command line broken in two
        // before "ir" would show up as a separate recorded call instead of passing unnoticed.
        tools_.add("ir", "exit 0");
    }
    testing::FakeTools tools_;
};

TEST_F(FirmwareState, ReactivatesPendingCardsAndKeepsThoseThatSucceedAfterTheOthers) {
    // One pending card whose reactivation fails, one card with nothing pending, and one pending
    // card whose reactivation succeeds. The first is dropped and the other two remain.
    const VTDeviceList cards{card({.address = "0000:03:00.0", .running_dual_fw = true}),
                             card({"0000:04:00.0"}),
                             card({.address = "0000:05:00.0", .running_dual_fw = true})};
    CapturedStdout out;
    EXPECT_EQ(addresses(verify_device_fw_state(cards)), (Addresses{"0000:04:00.0", "0000:05:00.0"}));
    EXPECT_EQ(out.text(),
              "WARN: Device 0000:03:00.0 is running unloaded burned FW, running ignis image reactivate\n"
              "ERROR: Failed to reset IR on device 0000:03:00.0: -E- cannot reactivate\n\n"
              "WARN: Device 0000:05:00.0 is running unloaded burned FW, running ignis image reactivate\n");
    // The card without pending firmware causes no call. This check has to come before
    // settle_firmware_state below, which runs the tools again.
    EXPECT_EQ(tools_.calls(), "ignis -d 0000:03:00.0 ir\nignis -d 0000:05:00.0 ir\n");
    // A successful reactivation leaves the flag set, so the card still counts as pending and the
    // second pass treats it the same way.
    EXPECT_TRUE(cards[2]->running_dual_fw());
    const CheckedCards settled = DeviceValidator::settle_firmware_state(cards);
    ASSERT_EQ(settled.rejected.size(), 1u);
    EXPECT_EQ(settled.rejected[0].device, cards[0]);
    EXPECT_EQ(settled.rejected[0].reason, REACTIVATION_FAILED_REASON);
    // With activation-only set, no reactivation is attempted, so none can fail and the rejected
    // list stays empty.
    EXPECT_TRUE(DeviceValidator::settle_firmware_state(cards, true).rejected.empty());
}

TEST_F(FirmwareState, AddressWithAFinalLineBreakStaysOneArgument) {
    CapturedStdout out;
    // The line break belongs to the address and must stay inside the one argument. The expected
    // record is therefore a single call spread over two lines, with the blank before "ir" still in
    // place.
    const VTDeviceList cards{card({.address = "0000:06:00.0\n", .running_dual_fw = true})};
    EXPECT_EQ(verify_device_fw_state(cards).size(), 1u);
    EXPECT_EQ(tools_.calls(), "ignis -d 0000:06:00.0\n ir\n") << "no second command may run";
}

TEST_F(FirmwareState, ActivationOnlySelectsPendingCardsAndRunsNothing) {
    // The pending card is the one whose reactivation the fixture makes fail. It is kept all the
    // same, because activation-only mode selects cards by their flag and starts no tool.
    const VTDeviceList cards{card({.address = "0000:03:00.0", .running_dual_fw = true}),
                             card({"0000:04:00.0"})};
    {
        // The inner block ends this capture before the next one begins, so each message block is
        // compared on its own.
        CapturedStdout out;
        EXPECT_EQ(addresses(verify_device_fw_state(cards, true)), Addresses{"0000:03:00.0"});
        EXPECT_EQ(out.text(),
                  "INFO: Found 1 device(s) with pending firmware for activation.\n"
                  "INFO: Device 0000:03:00.0 has pending firmware that will be activated.\n");
    }
    CapturedStdout out;
    EXPECT_TRUE(verify_device_fw_state({cards[1]}, true).empty());
    EXPECT_EQ(out.text(), "INFO: No devices found with pending firmware to activate.\n");
    EXPECT_EQ(tools_.calls(), "");
}

// Takes a plain function pointer, which the lambdas below convert to because they capture nothing.
// It lets each row state just the options that differ from the defaults.
cli::Args args_with(void (*set)(cli::Args&)) {
    cli::Args args;
    set(args);
    return args;
}

TEST(OperationCompatibility, TheFirstRuleThatHoldsNamesTheOperation) {
    // Most rows set two options to show which one wins. The order is package update, activation
    // only, deferred, runtime, component info, running firmware, compare, and normal install when
    // none applies. A package counts when its name is not empty and bmc_mode is off; with bmc_mode
    // set, the row falls through to normal_install.
    const std::pair<cli::Args, std::string> cases[] = {
        {cli::Args{}, "normal_install"},
        {args_with([](cli::Args& a) { a.pldm_bundle = "nic.pldm"; }), "nic_fw_update"},
        {args_with([](cli::Args& a) { a.pldm_bundle = ""; }), "normal_install"},
        {args_with([](cli::Args& a) { a.pldm_bundle = "nic.pldm", a.bmc_mode = true; }), "normal_install"},
        {args_with([](cli::Args& a) { a.pldm_bundle = "nic.pldm", a.activation_only_mode = true; }),
         "nic_fw_update"},
        {args_with([](cli::Args& a) { a.activation_only_mode = true, a.deferred = true; }),
         "activation_only"},
        {args_with([](cli::Args& a) { a.deferred = true, a.runtime = true; }), "deferred"},
        {args_with([](cli::Args& a) { a.runtime = true, a.compare = true; }), "runtime"},
        {args_with([](cli::Args& a) { a.show_kora_info = true, a.show_running_fw = true; }),
         "show_kora_info"},
        {args_with([](cli::Args& a) { a.show_running_fw = true, a.compare = true; }), "show_running_fw"},
        {args_with([](cli::Args& a) { a.compare = true; }), "compare"},
    };
    for (const auto& [args, operation] : cases) EXPECT_EQ(operation_for_args(args), operation);
}

// A mixed list succeeds with a warning and the fitting cards, a list with no fitting card is
// refused, and a list where all fit passes without messages.
TEST(OperationCompatibility, JudgesEachGenerationMix) {
    // One card of each older generation and two VT4 cards are enough to test lists in which all,
    // some or none of the cards fit.
    const auto vt2 = card({"0000:02:00.0", "vt2"});
    const auto vt3 = card({"0000:03:00.0", "vt3"});
    const auto vt4a = card({"0000:04:00.0", "vt4"});
    const auto vt4b = card({"0000:05:00.0", "vt4"});
    struct Case {
        VTDeviceList devices;
        std::string operation;
        bool success;
        std::vector<std::string> messages;
        VTDeviceList compatible;
    };
    // The package update accepts VT4 alone, while runtime, compare and activation only turn away
    // VT2. In the second row vt4a, vt3, vt4b becomes vt4a, vt4b: the input order is kept and the
    // skipped card is listed with its type. A normal install takes all three generations.
    const Case cases[] = {
        {{vt2, vt3, vt4a}, "normal_install", true, {}, {vt2, vt3, vt4a}},
        {{vt4a, vt3, vt4b},
         "nic_fw_update",
         true,
         {"WARNING: NIC FW update from PLDM is only supported on VT4 devices.",
          "Proceeding with 2 VT4 device(s):", "  - 0000:04:00.0", "  - 0000:05:00.0",
          "Skipping 1 non-VT4 device(s):", "  - 0000:03:00.0 (vt3)"},
         {vt4a, vt4b}},
        {{vt3, vt2},
         "nic_fw_update",
         false,
         {"ERROR: NIC FW update from PLDM is only supported on VT4 devices.",
          "No VT4 devices found. Detected devices:", "  - 0000:03:00.0 (vt3)", "  - 0000:02:00.0 (vt2)",
          "\nNIC FW update from PLDM is only supported on VT4 devices."},
         {}},
        {{vt4a, vt4b}, "nic_fw_update", true, {}, {vt4a, vt4b}},
        {{vt2},
         "compare",
         false,
         {"ERROR: --compare is not supported on VT2 devices.", "Found 1 VT2 device(s):", "  - 0000:02:00.0",
          "\nFirmware comparison is not available on VT2 devices."},
         {}},
        {{vt2, vt3, vt4a},
         "runtime",
         true,
         {"WARNING: Runtime upgrade is not supported on VT2 devices.", "Proceeding with 2 non-VT2 device(s):",
          "  - 0000:03:00.0", "  - 0000:04:00.0", "Skipping 1 VT2 device(s):", "  - 0000:02:00.0",
          "Runtime upgrade is not supported on VT2 devices."},
         {vt3, vt4a}},
        {{vt3, vt4a}, "activation_only", true, {}, {vt3, vt4a}},
        {{vt2}, "normal_install", true, {}, {vt2}},
    };
    for (const auto& c : cases) {
        CapturedStdout out;
        const auto result = DeviceValidator::validate_operation_compatibility(c.devices, c.operation);
        EXPECT_EQ(result.success, c.success) << c.operation;
        EXPECT_EQ(result.messages, c.messages) << c.operation;
        // This compares shared pointers, so the compatible cards must be the very objects passed
        // in.
        EXPECT_EQ(result.compatible_devices, c.compatible) << c.operation;
        // The check hands its messages back without printing them;
        // validate_and_filter_devices_for_operation is the one that prints.
        EXPECT_EQ(out.text(), "");
    }
}

TEST(OperationCompatibility, EveryVt2RefusalNamesItsOperationAndSuggestion) {
    // Each row gives the operation, the name shown in the error line and the closing suggestion.
    // The shown name can differ from the operation, as in "--compare" for compare.
    const std::tuple<std::string, std::string, std::string> rows[] = {
        {"runtime", "Runtime upgrade", "Runtime upgrade is not supported on VT2 devices."},
        {"deferred", "Deferred upgrade", "Deferred upgrade is not supported on VT2 devices."},
        {"activation_only", "Activation-only mode (--activate=1)",
         "Firmware activation is not supported on VT2 devices."},
        {"show_kora_info", "--show-kora-info", "Kora component information is not available on VT2 devices."},
        {"show_running_fw", "--show-running-fw", "Firmware version display is not available on VT2 devices."},
        {"compare", "--compare", "Firmware comparison is not available on VT2 devices."},
    };
    // Two cards make the count in the second message come from the list instead of matching a
    // fixed 1.
    const VTDeviceList vt2s{card({"0000:02:00.0", "vt2"}), card({"0000:03:00.0", "vt2"})};
    for (const auto& [operation, name, suggestion] : rows) {
        const auto result = DeviceValidator::validate_operation_compatibility(vt2s, operation);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.messages.front(), "ERROR: " + name + " is not supported on VT2 devices.");
        EXPECT_EQ(result.messages.at(1), "Found 2 VT2 device(s):");
        // The line break in front of the suggestion belongs to the message and produces the blank
        // line when the block is printed.
        EXPECT_EQ(result.messages.back(), "\n" + suggestion);
    }
}

TEST(OperationCompatibility, RefusalPrintsItsBlockAndAsksNothing) {
    CapturedStdout out;
    const auto [ok, kept] = DeviceValidator::validate_and_filter_devices_for_operation(
        args_with([](cli::Args& a) { a.compare = true; }), {card({"0000:02:00.0", "vt2"})});
    EXPECT_FALSE(ok);
    EXPECT_TRUE(kept.empty());
    EXPECT_EQ(
        out.text(),
        "ERROR: --compare is not supported on VT2 devices.\nFound 1 VT2 device(s):\n  - 0000:02:00.0\n\n"
        "Firmware comparison is not available on VT2 devices.\n");
    // An empty list with a normal install is reported as success. Here the flag says that the
    // operation was not refused, even though no card is left to work on.
    const auto empty = DeviceValidator::validate_and_filter_devices_for_operation(cli::Args{}, {});
    EXPECT_TRUE(empty.has_remaining_devices);
}

TEST(CardFilters, PartNumber) {
    // The comparison is exact: a different case or a trailing blank is enough to exclude a card.
    // The last card has no part number and can never match.
    const VTDeviceList cards{card({.address = "0000:03:00.0", .part_number = "900-9D3B6"}),
                             card({.address = "0000:04:00.0", .part_number = "900-9d3b6"}),
                             card({.address = "0000:05:00.0", .part_number = "900-9D3B6 "}),
                             card({.address = "0000:06:00.0"})};
    CapturedStdout out;
    const auto [ok, kept] = filter_devices_by_opn(cards, "900-9D3B6");
    EXPECT_TRUE(ok);
    EXPECT_EQ(addresses(kept), Addresses{"0000:03:00.0"});
    // A card without a part number gets its own wording, so an unreadable value is not mistaken
    // for a different one. All three exclusions go into the closing count.
    EXPECT_EQ(
        out.text(),
        "  Excluded: 0000:04:00.0 (OPN 900-9d3b6 != 900-9D3B6)\n"
        "  Excluded: 0000:05:00.0 (OPN 900-9D3B6  != 900-9D3B6)\n"
        "  Excluded: 0000:06:00.0 (OPN unknown \u2014 could not read part number; cannot match bundle OPN "
        "'900-9D3B6')\n"
        "Filtered out 3 device(s) - keeping only devices with OPN '900-9D3B6'\n");
}

TEST(CardFilters, PsidCountsCardsWithoutOneSilently) {
    // The card without a PSID is dropped and counted, but gets no line of its own. That is why the
    // output shows one mismatch and a total of two.
    const VTDeviceList cards{card({"0000:03:00.0", "vt3", std::nullopt}),
                             card({"0000:04:00.0", "vt3", "VT_1"}), card({"0000:05:00.0", "vt3", "VT_2"})};
    CapturedStdout out;
    const auto [ok, kept] = filter_devices_by_psid(cards, "VT_1");
    EXPECT_TRUE(ok);
    EXPECT_EQ(addresses(kept), Addresses{"0000:04:00.0"});
    EXPECT_EQ(out.text(),
              "Device 0000:05:00.0 PSID VT_2 doesn't match required VT_1 - Skipping\n"
              "Filtered out 2 device(s) - keeping only devices with PSID 'VT_1'\n");
    // A missing value never matches, not even an empty target.
    const VTDeviceList blank{card({.address = "0000:06:00.0", .psid = "", .part_number = ""})};
    EXPECT_FALSE(filter_devices_by_psid(blank, "").has_remaining_devices);
    EXPECT_FALSE(filter_devices_by_opn(blank, "").has_remaining_devices);
}

TEST(CardFilters, DevicePathComparesTrimmedPathsWithoutTrailingSlashes) {
    const VTDeviceList cards{card({.address = "0000:03:00.0", .pdt_address = "/dev/pdt/dv49155_pciconf0"}),
                             card({.address = "0000:04:00.0", .pdt_address = "/dev/pdt/dv49155_pciconf1"}),
                             card({.address = "0000:05:00.0"})};
    struct Case {
        VTDeviceList devices;
        std::optional<std::string> target;
        Addresses kept;
        std::string output;
    };
    // Blanks around the target and slashes at its end are ignored for the match, yet messages
    // quote the target as it was given. When the filter drops no card, as in the second row, it
    // prints nothing. When nothing matches, the paths of the cards that have one are listed, or
    // "none" if there are no such cards.
    const Case cases[] = {
        {cards,
         "/dev/pdt/dv49155_pciconf0/",
         {"0000:03:00.0"},
         "Filtered to device matching --device '/dev/pdt/dv49155_pciconf0/'\n"},
        {{cards[0]}, " /dev/pdt/dv49155_pciconf0// ", {"0000:03:00.0"}, ""},
        {cards,
         "/dev/pdt/dv49155_pciconf7",
         {},
         "No device matches --device '/dev/pdt/dv49155_pciconf7'. Available PDT devices: "
         "/dev/pdt/dv49155_pciconf0, /dev/pdt/dv49155_pciconf1\n"},
        {{},
         "/dev/pdt/dv49155_pciconf0",
         {},
         "No device matches --device '/dev/pdt/dv49155_pciconf0'. Available PDT devices: none\n"},
    };
    for (const auto& c : cases) {
        CapturedStdout out;
        const auto [ok, kept] = filter_devices_by_device(c.devices, c.target);
        // Success has to agree with whether a card is left, both for an unmatched target and for
        // an empty list.
        EXPECT_EQ(ok, !c.kept.empty());
        EXPECT_EQ(addresses(kept), c.kept);
        EXPECT_EQ(out.text(), c.output);
    }
}

TEST(CardFilters, NicMode) {
    // The third card has no known mode. It is dropped like a DPU card and reported as Unknown, not
    // assumed to be in NIC mode.
    const VTDeviceList cards{card({.address = "0000:03:00.0", .mode = "DPU"}),
                             card({.address = "0000:04:00.0", .mode = "NIC"}),
                             card({.address = "0000:05:00.0"})};
    CapturedStdout out;
    EXPECT_EQ(addresses(filter_nic_mode_devices(cards).devices), Addresses{"0000:04:00.0"});
    EXPECT_EQ(out.text(),
              "  Skipping 0000:03:00.0: device is in DPU mode (NIC mode required)\n"
              "  Skipping 0000:05:00.0: device is in Unknown mode (NIC mode required)\n"
              "Filtered out 2 non-NIC-mode device(s)\n");
    EXPECT_FALSE(filter_nic_mode_devices({}).has_remaining_devices);
}

TEST(SplitCards, OneFunctionPerCardAfterThePlainCards) {
    // Functions of one physical card share a serial number. In SN01, 0000:03:00.0 is kept over
    // 0000:21:00.0, although it comes later in the input.
    const auto split_a1 = card({.address = "0000:21:00.0", .serial_number = "SN01", .splitcard = true});
    const auto plain = card({"0000:05:00.0"});
    const auto split_a2 = card({.address = "0000:03:00.0", .serial_number = "SN01", .splitcard = true});
    const auto split_b1 = card({.address = "0000:07:00.0", .serial_number = "SN02", .splitcard = true});
    // Within SN02 this function is chosen although 0000:07:00.0 has the lower address and comes
    // first. What sets it apart is that it has a tbus_pci_address.
    const auto split_b2 = card({.address = "0000:41:00.0",
                                .serial_number = "SN02",
                                .tbus_pci_address = "0000:41:00.2",
                                .splitcard = true});
    const auto split_b3 = card({.address = "0000:81:00.0", .serial_number = "SN02", .splitcard = true});
    const auto lone = card({.address = "0000:09:00.0", .serial_number = "SN03", .splitcard = true});
    // Without a serial number, missing or empty, there is nothing to group by. Both of these cards
    // are kept as plain ones and are not merged with each other.
    const auto no_serial_1 = card({.address = "0000:0a:00.0", .splitcard = true});
    const auto no_serial_2 = card({.address = "0000:0b:00.0", .serial_number = "", .splitcard = true});
    auto lower_yes = card({.address = "0000:0c:00.0", .serial_number = "SN01"});
    // The mark must read exactly "Yes". This card stays plain although it shares serial number
    // SN01 with a split pair.
    lower_yes->ignis_dict.set("Splitcard", "yes");

    CapturedStdout out;
    const VTDeviceList input{split_a1, plain, split_a2,    split_b1,    split_b2,
                             split_b3, lone,  no_serial_1, no_serial_2, lower_yes};
    const auto [ok, kept] = filter_sd_duplicate_devices(input);
    EXPECT_TRUE(ok);
    // The plain cards come first in input order, then one card per group in the order the groups
    // first appear: SN01, SN02, SN03. The result therefore does not follow the input order.
    EXPECT_EQ(kept, (VTDeviceList{plain, no_serial_1, no_serial_2, lower_yes, split_a2, split_b2, lone}));
    // A line is printed for a group that lost a function, naming the dropped ones in input order.
    // The lone SN03 card has nothing to merge and is not mentioned.
    EXPECT_EQ(
        out.text(),
        "INFO: Splitcard detected - 0000:21:00.0 consolidated with 0000:03:00.0 (same card: SN01)\n"
        "INFO: Splitcard detected - 0000:07:00.0, 0000:81:00.0 consolidated with 0000:41:00.0 (same card: "
        "SN02)\n");
    EXPECT_EQ(input.size(), 10u);
    EXPECT_FALSE(filter_splitcard_duplicate_devices({}).has_remaining_devices);
}

TEST(Exclusions, SplittingEntriesByKind) {
    // Blanks are ignored when an entry is sorted by kind, but the entry is stored as it was given,
    // so " tbus1" keeps its leading blank. The prefixes are case-sensitive and the device prefix
    // includes its final slash, so "TBUS0" and "/dev/pdt" fall into neither list. The PCI address
    // is left out as well.
    const auto split = _split_exclude_entries(
        TextList{" tbus1", "/dev/pdt/x/ ", "0000:03:00.0", "TBUS0", "/dev/pdt", "dev/pdt/x", "tbus0"});
    EXPECT_EQ(split.excluded_tbuss, (TextList{" tbus1", "tbus0"}));
    EXPECT_EQ(split.excluded_devices, TextList{"/dev/pdt/x/ "});
    // No list at all is treated like an empty one.
    EXPECT_TRUE(_split_exclude_entries(std::nullopt).excluded_tbuss.empty());
}

TEST(Exclusions, EachOperationAppliesItsKindOfEntries) {
    // The third card has neither a path nor a tbus name, so no entry of those two kinds can
    // exclude it.
    const VTDeviceList cards{
        card({.address = "0000:03:00.0", .pdt_address = "/dev/pdt/dv49155_pciconf0", .tbus_device = "tbus0"}),
        card({.address = "0000:04:00.0", .pdt_address = "/dev/pdt/dv49155_pciconf1", .tbus_device = "tbus1"}),
        card({.address = "0000:05:00.0"})};
    using Operation = FilterResult (*)(const VTDeviceList&, const OptionalTextList&);
    // Holding the operation as a function pointer lets all three filters run through the same loop
    // and the same cards.
    struct Case {
        Operation operation;
        OptionalTextList entries;
        Addresses kept;
        std::string output;
    };
    // Entries of another kind are ignored, so the tbus filter skips a device path and the path
    // filter skips "tbus0". Paths are compared after trimming blanks and end slashes, but tbus
    // names are not trimmed, so " tbus1 " excludes nothing. An excluded card's line lists each
    // criterion that matched. The leading line break appears once, before the first such line.
    const Case cases[] = {
        {filter_excluded_devices, std::nullopt, {"0000:03:00.0", "0000:04:00.0", "0000:05:00.0"}, ""},
        {filter_excluded_devices,
         TextList{"TBUS0", "/dev/pdt", "0000:03:00.0"},
         {"0000:03:00.0", "0000:04:00.0", "0000:05:00.0"},
         ""},
        {filter_excluded_devices,
         TextList{"tbus0", "/dev/pdt/dv49155_pciconf0", "/dev/pdt/dv49155_pciconf1"},
         {"0000:05:00.0"},
         "\nExcluded: 0000:03:00.0 (tbus: tbus0, device: /dev/pdt/dv49155_pciconf0)\n"
         "Excluded: 0000:04:00.0 (device: /dev/pdt/dv49155_pciconf1)\n"},
        {filter_excluded_devices_by_tbus,
         TextList{"tbus1", "/dev/pdt/dv49155_pciconf0"},
         {"0000:03:00.0", "0000:05:00.0"},
         "\nExcluded: 0000:04:00.0 (tbus: tbus1)\n"},
        {filter_excluded_devices_by_tbus,
         TextList{" tbus1 "},
         {"0000:03:00.0", "0000:04:00.0", "0000:05:00.0"},
         ""},
        {filter_excluded_devices_by_pdt_path,
         TextList{"tbus0", "  /dev/pdt/dv49155_pciconf0/  "},
         {"0000:04:00.0", "0000:05:00.0"},
         "\nExcluded: 0000:03:00.0 (device: /dev/pdt/dv49155_pciconf0)\n"},
    };
    for (const auto& c : cases) {
        CapturedStdout out;
        const auto [ok, kept] = c.operation(cards, c.entries);
        EXPECT_TRUE(ok);
        EXPECT_EQ(addresses(kept), c.kept);
        EXPECT_EQ(out.text(), c.output);
    }
}

TEST(Exclusions, ClassOperationMatchesEveryCriterionAndSaysWhenNothingIsLeft) {
    const VTDeviceList cards{card({"0000:03:00.0", "vt3", "VT_1"}), card({"0000:04:00.0", "vt3", "VT_2"})};
    CapturedStdout out;
    // The last two lists hold PCI addresses and PSIDs. The first card matches both and its line
    // names both reasons; the second matches by PSID alone, which leaves no card.
    const auto [ok, kept] = DeviceFilter::filter_excluded_devices(
        cards, std::nullopt, TextList{"0000:03:00.0"}, TextList{"VT_1", "VT_2"});
    EXPECT_FALSE(ok);
    EXPECT_TRUE(kept.empty());
    EXPECT_EQ(
        out.text(),
        "\nExcluded: 0000:03:00.0 (pci: 0000:03:00.0, psid: VT_1)\nExcluded: 0000:04:00.0 (psid: VT_2)\n"
        "No devices remaining after exclusion filter\n");
    CapturedStdout empty_out;
    // A list that was empty from the start gives the same result and message as one emptied by the
    // filter, without any line about an excluded card.
    EXPECT_FALSE(filter_excluded_devices_by_tbus({}, TextList{"tbus0"}).has_remaining_devices);
    EXPECT_EQ(empty_out.text(), "No devices remaining after exclusion filter\n");
}

}  // namespace
}  // namespace kora_installer::utils::device
