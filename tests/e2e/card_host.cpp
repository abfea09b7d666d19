/*
 * Builds the cards of a simulated host and describes them to the Python helper behind the fake
 * tools. A test starts from a CardSpec, and CardHost::add() completes it, creates its device
 * files, FIFOs and sysfs entries and stores it; json() then renders what has been stored so far,
 * so a card added later is not in that result. In the other direction, events() reads back what
 * was recorded about the cards, and probe_result() finds the probe's result in the output of a
 * run.
 */
#include "card_host.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "probe/probe_command.hpp"
#include "simulated_host.hpp"

namespace kora_installer::e2e {
namespace fs = std::filesystem;
namespace {

// Created as a FIFO by the CardHost constructor and named to the helper by json(), so both must
// use the same path.
constexpr const char* kBindFile = "/sys/bus/pci/drivers/vtnet_core/bind";
constexpr const char* kVendor = "0x1e7a";

// Two digits for each byte, so "A\n" becomes "410a". JSON text has to be UTF-8, and hex lets a
// test use other bytes too. The loop variable is unsigned so that bytes from 0x80 up do not turn
// negative.
std::string to_hex(const std::string& bytes) {
    std::string hex;
    for (const unsigned char byte : bytes) hex += fmt::format("{:02x}", byte);
    return hex;
}

std::string upper(std::string text) {
    // toupper() is undefined for negative values, which a plain char can hold, hence the cast
    // before the call.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Creates a FIFO and its parent directories. An older entry is removed first because mkfifo()
// fails on an existing path; an error of the removal is ignored, since mkfifo() then fails and
// throws.
void make_fifo(const fs::path& path, mode_t mode) {
    fs::create_directories(path.parent_path());
    std::error_code ignored;
    fs::remove(path, ignored);
    if (::mkfifo(path.c_str(), mode) != 0) {
        throw std::system_error(errno, std::generic_category(), "mkfifo " + path.string());
    }
}

// An unset value becomes null and its key stays in the object, so the reader can tell "no version"
// from an empty text.
nlohmann::json optional_json(const std::optional<std::string>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json slot_json(const SlotVersions& slot) {
    return {{"running", optional_json(slot.running)}, {"pending", optional_json(slot.pending)}};
}

// The components that add() gives a default version when the test has set none: VT2 has no bmc or
// cec, and VT4 has the nic alone.
std::vector<std::string> components_of(CardType type) {
    switch (type) {
        case CardType::VT2:
            return {"atf", "uefi", "nic"};
        case CardType::VT3:
            return {"atf", "uefi", "nic", "bmc", "cec"};
        case CardType::VT4:
            return {"nic"};
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can point out a card type that is added later and not handled here.
    return {};
}

// Returns a running version with nothing pending. The first three checks hold for each card type;
// whatever gets past them is treated as the nic, whose version depends on the type.
SlotVersions default_slot(CardType type, const std::string& component) {
    if (component == "atf" || component == "uefi") return {"4.10.0-37", std::nullopt};
    if (component == "bmc") return {"25.04-3", std::nullopt};
    if (component == "cec") return {"00.02.0151", std::nullopt};
    switch (type) {
        case CardType::VT2:
            return {"24.41.1000", std::nullopt};
        case CardType::VT3:
            return {"32.41.1000", std::nullopt};
        case CardType::VT4:
            return {"40.44.1020", std::nullopt};
    }
    return {};
}

// The form matters as well as the value: add() takes the last digit, at position 5, to build the
// ID of the management function.
std::string device_id(CardType type) {
    switch (type) {
        case CardType::VT2:
            return "0xc002";
        case CardType::VT3:
            return "0xc003";
        case CardType::VT4:
            return "0xc004";
    }
    return {};
}

// The first line ties the channel to a card by its management function, for example
// "pcie-0000:03:00.2". A test that wants another state sets misc_text itself.
std::string default_misc_text(const std::string& address) {
    return "DEV_NAME    pcie-" + address +
           "\n"
           "BOOT_STATE  RUNNING\n"
           "UP_TIME     4242(s)\n"
           "---------------------------------------\n"
           "             Log Messages\n"
           "---------------------------------------\n"
           "INFO: boot channel ready\n";
}

// Writes the running atf and uefi versions into a boot log, or "unknown" where there is none. It
// reads card.firmware, so add() has to fill in the default versions first.
std::string default_boot_text(const CardSpec& card) {
    const auto version = [&](const std::string& component) {
        const auto slot = card.firmware.find(component);
        return slot != card.firmware.end() && slot->second.running ? *slot->second.running : "unknown";
    };
    return "VTR boot: card reset requested by host\n"
           "NOTICE:  BL2: stage image v2.8(release):" +
           version("atf") +
           "\n"
           "NOTICE:  BL31: handing over to the next stage\n"
           "UEFI firmware (version Ventaro:" +
           version("uefi") +
           " built at 10:00:00 on Jan  1 2026)\n"
           "Kora: boot complete\n";
}

// ---- the card's answer to an install (see "install" in tests/fakes/card_host.py) ----
nlohmann::json install_json(const CardInstall& install, const std::string& tbus) {
    // Made an object explicitly: a default JSON value would be null, and an install that changes
    // no firmware has to give an empty object.
    nlohmann::json firmware = nlohmann::json::object();
    for (const auto& [component, slot] : install.firmware_after) firmware[component] = slot_json(slot);
    nlohmann::json json{
        {"tbus", tbus},
        {"ready_after", install.ready_after ? nlohmann::json(*install.ready_after) : nlohmann::json()},
        {"ready_line", optional_json(install.ready_line)},
        {"fault_line", optional_json(install.fault_line)},
        {"firmware_after", firmware},
        {"exit", install.exit_status},
        {"runs_after_ready", install.runs_after_ready},
        {"hangs", install.hangs},
        {"prints_ready_line", install.prints_ready_line},
        {"restarted_log", optional_json(install.restarted_log)},
        {"restarted_uptime",
         install.restarted_uptime ? nlohmann::json(*install.restarted_uptime) : nlohmann::json()},
        {"log_blank_after_push",
         install.log_blank_after_push ? nlohmann::json(*install.log_blank_after_push) : nlohmann::json()},
        {"header_after_push", install.header_after_push},
        {"lines_after_push", install.lines_after_push},
        {"ready_waits_for_file", optional_json(install.ready_waits_for_file)},
        {"stalls_channel", install.stalls_channel}};
    return json;
}

nlohmann::json card_json(const CardSpec& card) {
    nlohmann::json functions = nlohmann::json::array();
    // The device path is added only for a card that is listed and has a name; otherwise the
    // function appears with its address alone, as a PCI device without a register path.
    const auto add_function = [&](const std::string& address, const std::optional<std::string>& pdt_name) {
        nlohmann::json function{{"address", address}};
        if (card.in_pdt_status && pdt_name) {
            function["pdt"] = "/dev/pdt/" + *pdt_name;
            // The short form drops the domain: "0000:03:00.0" without its first five characters is
            // "03:00.0".
            function["pdt_status_address"] = card.short_pdt_address ? address.substr(5) : address;
        }
        functions.push_back(function);
    };
    add_function(card.address, card.pdt_name);
    // The second port is listed without a device path. A split card's other half goes through the
    // helper function because it has a path of its own.
    if (card.second_port) functions.push_back({{"address", card.function_address(1)}});
    if (card.split_address) add_function(*card.split_address, card.split_pdt_name);

    nlohmann::json firmware = nlohmann::json::object();
    for (const auto& [component, slot] : card.firmware) firmware[component] = slot_json(slot);
    // The keys here are present for each card, with null for unset values. Those added further
    // down are left out when unset, so their absence is what the helper sees.
    nlohmann::json json{
        {"type", card.type_text()},
        {"mode", card.mode == CardMode::NIC ? "NIC" : "DPU"},
        {"functions", functions},
        {"management", nullptr},
        {"splitcard", card.splitcard},
        {"psid", optional_json(card.psid)},
        {"part_number", optional_json(card.part_number)},
        {"serial_number", optional_json(card.serial_number)},
        {"vpd", card.vpd},
        {"firmware", firmware},
        {"privileged", card.privileged},
        {"reset",
         {{"levels", card.reset_levels},
          {"types", card.reset_types},
          {"sync", card.reset_sync},
          {"request_methods", card.reset_request_methods},
          {"reason", optional_json(card.reset_reason)},
          {"timestamp", optional_json(card.reset_timestamp)}}},
        {"pci_rescan_required", card.pci_rescan_required},
        {"midv", {{"available", card.midv_available}}},
        {"nvconfig", nlohmann::json::array()},
        {"delays", card.delays},
        {"rules", nlohmann::json::array()},
    };
    // management_address() gives a value only if management_word is set, so the word can be read
    // without another check.
    if (const auto management = card.management_address()) {
        json["management"] = {{"address", *management}, {"word", *card.management_word}};
    }
    // Set by a test when ignis should report a different nic version from the one in the firmware
    // table.
    if (card.nic_in_ignis) json["nic_in_ignis"] = slot_json(*card.nic_in_ignis);
    if (card.midv_text) json["midv"]["text"] = *card.midv_text;
    for (const auto& parameter : card.nvconfig) {
        json["nvconfig"].push_back({{"name", parameter.name},
                                    {"default", parameter.default_value},
                                    {"current", parameter.current},
                                    {"next_boot", parameter.next_boot},
                                    {"read_only", parameter.read_only}});
    }
    for (const auto& rule : card.rules) json["rules"].push_back(rule.json());
    // An install goes through the boot channel, and add() clears tbus_name for a card without one,
    // so such a card has no install entry.
    if (card.tbus_name) json["install"] = install_json(card.install, *card.tbus_name);
    if (card.nic_burn) json["nic_burn"] = card.nic_burn->json();
    return json;
}

}  // namespace

// hang_after and pending_version are written as null when unset, whereas closing_text is left out
// altogether.
nlohmann::json NicBurnSpec::json() const {
    nlohmann::json json{{"progress", progress},
                        {"seconds", seconds},
                        {"exit", exit},
                        {"undecodable", undecodable},
                        {"shows_pending", shows_pending}};
    json["hang_after"] = hang_after ? nlohmann::json(*hang_after) : nlohmann::json(nullptr);
    json["pending_version"] = pending_version ? nlohmann::json(*pending_version) : nlohmann::json(nullptr);
    if (closing_text) json["closing_text"] = *closing_text;
    return json;
}

CardRule::CardRule(std::string tool_name, std::string regex)
    : tool(std::move(tool_name)), argv_regex(std::move(regex)) {}

// Builds a rule with an exit status and plain output. The output goes into the JSON as text, so it
// has to be valid UTF-8; other bytes need prints_bytes().
CardRule CardRule::fails(std::string tool, std::string argv_regex, int status, std::string output) {
    CardRule rule(std::move(tool), std::move(argv_regex));
    rule.exit = status;
    rule.output = std::move(output);
    return rule;
}

// Sets the delay and leaves the exit status and output unset, so json() writes neither of them.
CardRule CardRule::waits(std::string tool, std::string argv_regex, double seconds) {
    CardRule rule(std::move(tool), std::move(argv_regex));
    rule.sleep = seconds;
    return rule;
}

// The bytes are written in hex, which lets a test use output that is not valid text. The status is
// set to 0 explicitly, unlike in waits() and undecodable().
CardRule CardRule::prints_bytes(std::string tool, std::string argv_regex, std::string bytes) {
    CardRule rule(std::move(tool), std::move(argv_regex));
    rule.exit = 0;
    rule.raw_output = std::move(bytes);
    return rule;
}

CardRule CardRule::undecodable(std::string tool, std::string argv_regex) {
    CardRule rule(std::move(tool), std::move(argv_regex));
    rule.garble = true;
    return rule;
}

// Limits how often the rule applies and returns the rule itself, so it can be chained to one of
// the functions above. Without this call no "times" key is written.
CardRule& CardRule::only(int count) {
    times = count;
    return *this;
}

// Writes the fields that were set and no others. The status is tested as an optional, so a rule
// with exit 0 keeps its key, while a sleep of 0 is dropped.
nlohmann::json CardRule::json() const {
    nlohmann::json json{{"tool", tool}};
    if (!argv_regex.empty()) json["argv_regex"] = argv_regex;
    if (times) json["times"] = *times;
    if (sleep > 0) json["sleep"] = sleep;
    if (exit) json["exit"] = *exit;
    if (output) json["stdout"] = *output;
    if (raw_output) json["stdout_hex"] = to_hex(*raw_output);
    if (garble) json["garble"] = true;
    return json;
}

// The same lower-case text goes to the probe as an argument and to the helper as "type", so a
// change has to suit both.
std::string CardSpec::type_text() const {
    switch (type) {
        case CardType::VT2:
            return "vt2";
        case CardType::VT3:
            return "vt3";
        case CardType::VT4:
            return "vt4";
    }
    return {};
}

// Empty for a card that is not listed, and also before add() has given it a name. Tests therefore
// take the path from the card that add_card() returns, not from the spec they passed in.
std::string CardSpec::pdt_path() const {
    return in_pdt_status && pdt_name ? "/dev/pdt/" + *pdt_name : std::string();
}

// Replaces the last character of the address: function 2 of "0000:03:00.0" is "0000:03:00.2". This
// relies on the function being a single digit, as it is in PCI.
std::string CardSpec::function_address(int function) const {
    return address.substr(0, address.size() - 1) + std::to_string(function);
}

// The management function is always function 2. A VT4 card has none even if a word is set, and a
// VT2 or VT3 card loses it when management_word is cleared.
std::optional<std::string> CardSpec::management_address() const {
    if (type == CardType::VT4 || !management_word) return std::nullopt;
    return function_address(2);
}

// Builds a card of the given type with values that follow from bus and index: VT3 on bus 0x03 with
// index 1 gets the address 0000:03:00.0 and the serial number VT3S000001. Cards of one type need
// different indexes, or they share PSID and serial number. Device and channel names are left to
// add().
CardSpec card_of(CardType type, int bus, int index) {
    CardSpec card;
    card.type = type;
    card.address = fmt::format("0000:{:02x}:00.0", bus);
    const std::string kind = upper(card.type_text());
    card.psid = fmt::format("VTR{:04d}{:06d}", static_cast<int>(type) + 2, index);
    card.serial_number = fmt::format("{}S{:06d}", kind, index);
    switch (type) {
        case CardType::VT2:
            card.part_number = "VT2-DPU-2P25";
            break;
        case CardType::VT3:
            card.part_number = "VT3-DPU-2P100";
            break;
        case CardType::VT4:
            card.part_number = "VT4-NIC-2P200";
            // A VT4 card is a plain NIC: no management function, hence no boot channel, and 0 as
            // its one reset level. A test can still change these fields before it adds the card.
            card.mode = CardMode::NIC;
            card.management_word.reset();
            card.has_tbus = false;
            card.reset_levels = {0};
            break;
    }
    return card;
}

// The bus also serves as the index, so cards on different buses keep different serial numbers
// although their PSID and part number may be equal: bus 0x09 gives S000009.
CardSpec card_with_ids(CardType type, int bus, const std::string& psid, const std::string& part_number) {
    CardSpec card = card_of(type, bus, bus);
    card.psid = psid;
    card.part_number = part_number;
    return card;
}

// Sets up what the cards have in common: the fake tools that answer for them, the helper script
// next to those tools, and the driver's bind file.
CardHost::CardHost(SimulatedHost& host) : host_(host) {
    for (const char* tool :
         {"lspci", "pdt", "ignis", "cvxconfig", "cvxreg", "cvxprivhost", "cvxfwreset", "pdtdump"}) {
        host_.fake_tool(tool);
    }
    // The script is copied into the host's own directory, so it is found there with the tools and
    // not through the source tree.
    const fs::path helper = host_.dir() / "bin" / ".card_host.py";
    fs::copy_file(fs::path(KORA_SOURCE_DIR) / "tests/fakes/card_host.py", helper,
                  fs::copy_options::overwrite_existing);
    // With a FIFO, an address written to the bind file reaches a reader as it is written. The mode
    // allows writing only.
    make_fifo(host_.path_of(kBindFile), 0200);
}

// Takes the next number at each call. A name set by a test does not pass through here, so it
// neither uses up a number nor is checked against those handed out.
std::string CardHost::next_pdt_name() {
    return fmt::format("dv49155_pciconf{}", next_pdt_++);
}

// The console is a FIFO, as the device is a stream: a reader sees "no data yet" between the lines of a boot,
// never an end of file, and the helper holds its writing end for the whole run.
void CardHost::write_channel(const std::string& name, const std::optional<std::string>& misc, bool hangs) {
    // Starts empty; the boot text is handed over in the "channels" part of json().
    host_.write_file("/dev/" + name + "/boot", "");
    const fs::path console = host_.path_of("/dev/" + name + "/console");
    make_fifo(console, 0600);
    // Opening a FIFO for reading blocks until someone opens it for writing, so a reader of this
    // channel's state can be made to wait. The misc text is not written in this case. Without a
    // text and without hanging, the channel has no misc file at all.
    if (hangs) {
        make_fifo(host_.path_of("/dev/" + name + "/misc"), 0644);
    } else if (misc) {
        host_.write_file("/dev/" + name + "/misc", *misc);
    }
}

// Creates the sysfs entry of one PCI function with its vendor and device ID and, if a driver is
// bound, the links in both directions between device and driver.
void CardHost::write_sysfs_function(const std::string& address, const std::string& device, Binding binding) {
    const std::string entry = "/sys/bus/pci/devices/" + address;
    host_.write_file(entry + "/vendor", std::string(kVendor) + "\n");
    host_.write_file(entry + "/device", device + "\n");
    // An unbound function has its IDs but no driver link, which is how sysfs shows it.
    if (binding == Binding::Unbound) return;
    const std::string driver = binding == Binding::VtnetCore ? "vtnet_core" : "vt_other";
    const fs::path link = host_.path_of(entry + "/driver");
    std::error_code ignored;
    fs::remove(link, ignored);
    // The target is relative, so the link leads to the driver's directory inside the simulated
    // tree: two levels up from devices/<address> is the pci directory.
    fs::create_symlink("../../drivers/" + driver, link);
    // The link back makes the function appear in the driver's directory, where the functions bound
    // to a driver are listed.
    const fs::path back = host_.path_of("/sys/bus/pci/drivers/" + driver + "/" + address);
    fs::create_directories(back.parent_path());
    fs::remove(back, ignored);
    fs::create_symlink("../../devices/" + address, back);
}

// Completes the card, creates its files and stores it. Values set by the test are kept and only
// gaps are filled. The returned card holds the names given here, which the caller's own spec does
// not have.
const CardSpec& CardHost::add(CardSpec card) {
    for (const auto& component : components_of(card.type)) {
        // Filled in first because the default boot text further down quotes these versions.
        if (!card.firmware.contains(component)) card.firmware[component] = default_slot(card.type, component);
    }
    // A card that is not listed gets no device file and takes no number. The halves of a split
    // card get consecutive names, such as pciconf0 and pciconf1.
    if (card.in_pdt_status) {
        if (!card.pdt_name) card.pdt_name = next_pdt_name();
        if (card.split_address && !card.split_pdt_name) card.split_pdt_name = next_pdt_name();
        host_.write_file("/dev/pdt/" + *card.pdt_name, "");
        if (card.split_pdt_name) host_.write_file("/dev/pdt/" + *card.split_pdt_name, "");
    }
    const auto management = card.management_address();
    // A channel needs the management function as well, so has_tbus alone has no effect on a card
    // without one.
    if (card.has_tbus && management) {
        if (!card.tbus_name) card.tbus_name = fmt::format("tbus{}", next_tbus_++);
        // Only the address inside the misc text changes case; the functions in sysfs and in the
        // JSON keep the lower-case form.
        const std::string shown = card.dev_name_upper_case ? upper(*management) : *management;
        if (!card.misc_text) card.misc_text = default_misc_text(shown);
        if (!card.boot_text) card.boot_text = default_boot_text(card);
        write_channel(*card.tbus_name, card.misc_text, card.channel_hangs);
    } else {
        // Clears a name set by the test too, because json() and card_json() take a set tbus_name
        // to mean that the channel and its texts exist.
        card.tbus_name.reset();
    }
    const std::string device = device_id(card.type);
    write_sysfs_function(card.address, device, card.port0);
    if (card.second_port) write_sysfs_function(card.function_address(1), device, card.port1);
    if (card.split_address) write_sysfs_function(*card.split_address, device, card.port0);
    // The last digit of the card's ID is carried over: 0xc003 gives 0xc0a3 for the management
    // function.
    if (management) write_sysfs_function(*management, "0xc0a" + device.substr(5), Binding::OtherDriver);
    // The card is moved from here, so this has to stay the last use of it.
    return cards_.emplace_back(std::move(card));
}

// Adds a channel that belongs to no stored card. Its name is used as given and does not advance
// the counter for tbus names, so it must not equal one that add() hands out.
void CardHost::add_channel(const ChannelSpec& channel) {
    write_channel(channel.name, channel.misc_text);
    channels_.push_back(channel);
}

void CardHost::add_other_function(const OtherFunction& function) {
    other_functions_.push_back(function);
}

nlohmann::json CardHost::json() const {
    nlohmann::json json{{"cards", nlohmann::json::array()},
                        {"channels", nlohmann::json::array()},
                        {"other_functions", nlohmann::json::array()},
                        {"bind_file", kBindFile}};
    for (const auto& card : cards_) {
        json["cards"].push_back(card_json(card));
        // add() has set the misc and boot texts for each card that kept its channel name, which is
        // why they are read without a check.
        if (card.tbus_name) {
            nlohmann::json channel{{"name", *card.tbus_name},
                                   {"misc_hex", to_hex(*card.misc_text)},
                                   {"boot_text", *card.boot_text}};
            // The special behaviours are written only when asked for, so an ordinary channel
            // carries just its name and texts.
            if (card.misc_ring_lines) channel["ring_lines"] = *card.misc_ring_lines;
            if (card.misc_clears_on_read) channel["clears_on_read"] = true;
            if (card.misc_refuses_commands) channel["refuses_commands"] = true;
            json["channels"].push_back(channel);
        }
    }
    for (const auto& channel : channels_) {
        nlohmann::json entry{{"name", channel.name}, {"boot_text", channel.boot_text}};
        // Without a text the key is missing, just as write_channel() creates no misc file for such
        // a channel.
        if (channel.misc_text) entry["misc_hex"] = to_hex(*channel.misc_text);
        json["channels"].push_back(entry);
    }
    for (const auto& function : other_functions_) {
        json["other_functions"].push_back({{"address", function.address},
                                           {"class", function.class_name},
                                           {"class_id", function.class_id},
                                           {"name", function.name},
                                           {"id", function.ids}});
    }
    return json;
}

// Reads the record afresh at each call, one JSON object per line, and returns the events in the
// order they were written. If the file does not exist yet, the result is empty. Keys that an event
// does not have become empty strings, while a line that is not JSON throws.
std::vector<CardEvent> CardHost::events() const {
    std::vector<CardEvent> events;
    std::ifstream in(host_.dir() / "card_events.jsonl");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const auto event = nlohmann::json::parse(line);
        events.push_back({event.value("kind", ""), event.value("channel", ""), event.value("command", ""),
                          event.value("address", ""), event.value("run", "")});
    }
    return events;
}

// The commands sent to one channel, in their order and with repeats, so a test can count them:
// three attempts give three equal entries.
std::vector<std::string> CardHost::tbus_commands(const std::string& channel) const {
    std::vector<std::string> commands;
    for (const auto& event : events()) {
        if (event.kind == "tbus_command" && event.channel == channel) commands.push_back(event.command);
    }
    return commands;
}

// The addresses written to the driver's bind file, in order; a function bound twice appears twice.
std::vector<std::string> CardHost::bind_writes() const {
    std::vector<std::string> writes;
    for (const auto& event : events()) {
        if (event.kind == "bind") writes.push_back(event.address);
    }
    return writes;
}

// Makes a mix of cards that repeats every five: card 7 is of kind 7 % 5 = 2, a VT4 card on bus
// 0x17. The cards are only described here and take effect when they are added.
std::vector<CardSpec> mixed_cards(int count) {
    std::vector<CardSpec> cards;
    for (int index = 0; index < count; ++index) {
        const int bus = 0x10 + index;
        switch (index % 5) {
            case 0:
                cards.push_back(card_of(CardType::VT3, bus, index));
                break;
            case 1: {
                CardSpec& card = cards.emplace_back(card_of(CardType::VT2, bus, index));
                // A VT2 card with another management word than the default and a nic update
                // waiting.
                card.management_word = "DMA";
                card.firmware["nic"] = {"24.41.1000", "24.42.1010"};
                break;
            }
            case 2: {
                CardSpec& card = cards.emplace_back(card_of(CardType::VT4, bus, index));
                card.second_port = false;
                break;
            }
            case 3: {
                CardSpec& card = cards.emplace_back(card_of(CardType::VT3, bus, index));
                card.mode = CardMode::NIC;
                // This card runs in NIC mode on a host that does not own it, with older atf and
                // uefi versions and newer ones pending.
                card.privileged = false;
                card.firmware["atf"] = {"4.9.2-11", "4.10.0-37"};
                card.firmware["uefi"] = {"4.9.2-11", "4.10.0-37"};
                break;
            }
            case 4: {
                CardSpec& card = cards.emplace_back(card_of(CardType::VT3, bus, index));
                card.splitcard = true;
                // The second half sits on a bus from 0x80 up: card 4 is on bus 0x14 and its other
                // half on 0x84. The buses counted from 0x10 do not reach that range with fewer
                // than 113 cards.
                card.split_address = fmt::format("0000:{:02x}:00.0", 0x80 + index);
                break;
            }
        }
    }
    return cards;
}

// Adds two functions that are no cards, so that the list of PCI devices also holds entries the
// library has to pass over. The first keeps the defaults of OtherFunction apart from its address.
void add_host_functions(CardHost& cards) {
    OtherFunction root;
    root.address = "0000:00:00.0";
    cards.add_other_function(root);
    OtherFunction storage;
    storage.address = "0000:00:1f.2";
    storage.class_name = "SATA controller";
    storage.class_id = "0106";
    storage.name = "Quarrel Systems storage port";
    storage.ids = "7a11:0f22";
    cards.add_other_function(storage);
}

void add_mixed_cards(CardHost& cards, int count) {
    add_host_functions(cards);
    // The range-based loop keeps the returned vector alive until it ends, so its cards can be
    // moved out one by one.
    for (auto& card : mixed_cards(count)) cards.add(std::move(card));
}

// Card texts that would start the sentinel tool if a shell ever read them as code. They combine
// command substitution, backticks, quotes of both kinds and semicolons, and the channel name also
// has a line break. The device and channel names contain no slash, since each becomes a single
// name under /dev.
HostileValues hostile_values() {
    HostileValues values;
    values.psid = "VTR0009 '$(kora-sentinel)' \"$(kora-sentinel)\" `kora-sentinel`; kora-sentinel";
    values.part_number = "VT3-PN'$(kora-sentinel)'\"`kora-sentinel`\";kora-sentinel;";
    values.serial_number = "SN$(kora-sentinel)`kora-sentinel`";
    values.pdt_name = "dv49155_pciconf9'$(kora-sentinel)'\"`kora-sentinel`\";kora-sentinel";
    values.tbus_name = "tbus9;kora-sentinel;\nkora-sentinel";
    return values;
}

CardSpec hostile_card(SimulatedHost& host, int bus) {
    // The tool must exist on the host: its recorded calls are what the tests look at to see
    // whether a text was run.
    host.fake_tool(kSentinelTool).on_any().prints("sentinel ran\n");
    const HostileValues values = hostile_values();
    CardSpec card = card_of(CardType::VT3, bus, 9);
    card.psid = values.psid;
    card.part_number = values.part_number;
    card.serial_number = values.serial_number;
    // Both names are set before the card is added, so add() keeps them and draws no numbers for
    // this card.
    card.pdt_name = values.pdt_name;
    card.tbus_name = values.tbus_name;
    return card;
}

// Returns the result from the last prefix in the output, or nothing if there is none or if it does
// not begin a line. In the second case no earlier prefix is tried. Text after the prefix that is
// not JSON throws.
std::optional<nlohmann::json> probe_result(const RunResult& result) {
    const std::string_view kPrefix = probe::kResultPrefix;
    const auto at = result.out.rfind(kPrefix);
    if (at == std::string::npos || (at > 0 && result.out[at - 1] != '\n')) return std::nullopt;
    const auto end = result.out.find('\n', at);
    // Without a closing line break, end is npos; the length is then far too large and substr()
    // cuts it at the end of the output.
    return nlohmann::json::parse(result.out.substr(at + kPrefix.size(), end - at - kPrefix.size()));
}

}  // namespace kora_installer::e2e
