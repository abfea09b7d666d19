// The cards of a simulated host. A test describes each card (generation, mode, identity, firmware in every
// slot, register contents, boot channel, driver binding) as a CardSpec; the card host writes what the
// program finds of them on the host (/dev/pdt, /dev/tbusN, /sys/bus/pci) and the "card_host" section of the
// scenario, from which tests/fakes/card_host.py answers every card tool consistently for every card. Inside
// the host a helper plays the boot channels (a "SW_RESET 1" written into misc makes the card print its
// boot text on the console) and records what is written into the driver's bind file.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "simulated_host.hpp"

namespace kora_installer::e2e {

enum class CardType { VT2, VT3, VT4 };
enum class CardMode { DPU, NIC };
// What a PCI function is bound to: the cards' driver, another driver, or nothing.
enum class Binding { VtnetCore, OtherDriver, Unbound };

struct SlotVersions {
    std::optional<std::string> running;
    std::optional<std::string> pending;  // absent: nothing waits for activation
};

struct NvParameter {
    std::string name;
    std::string default_value;
    std::string current;
    std::string next_boot;
    bool read_only = false;
};

// One answer of a card's tool in place of the simulated one, or a wait before the simulated answer.
struct CardRule {
    CardRule(std::string tool_name, std::string regex);

    std::string tool;        // "ignis", "cvxreg", "lspci" (for "-s ADDR -vvv"), ...
    std::string argv_regex;  // searched in the arguments joined by blanks; empty matches every call
    std::optional<int> times;
    double sleep = 0;
    std::optional<int> exit;
    std::optional<std::string> output;      // standard output text
    std::optional<std::string> raw_output;  // standard output bytes, need not be UTF-8
    bool garble = false;                    // the simulated answer between lines that are not UTF-8

    // The tool exits with `status` after printing `output`.
    static CardRule fails(std::string tool, std::string argv_regex, int status, std::string output);
    // The simulated answer comes only after `seconds`.
    static CardRule waits(std::string tool, std::string argv_regex, double seconds);
    // The tool prints `bytes` (any bytes) and exits 0.
    static CardRule prints_bytes(std::string tool, std::string argv_regex, std::string bytes);
    // The simulated answer, with bytes that are not UTF-8 before and after it.
    static CardRule undecodable(std::string tool, std::string argv_regex);
    CardRule& only(int count);  // matches only the first `count` calls of this card
    nlohmann::json json() const;
};

// What the card does when the install tool (the fake /usr/sbin/vtb-install) pushes a bundle to it.
struct CardInstall {
    std::optional<double> ready_after = 0.2;  // seconds until the card writes its ready line; absent: never
    std::optional<std::string> ready_line;    // in place of the mode's ready line
    std::optional<std::string> fault_line;    // a 3-port-switch fault line, on the channel and the output
    std::map<std::string, SlotVersions> firmware_after;  // what the card tools read once the bundle is in
    int exit_status = 0;
    double runs_after_ready = 0.1;   // the tool's own time before it ends, once the card is up or gave up
    bool hangs = false;              // the tool never ends by itself
    bool prints_ready_line = false;  // the tool's output carries the ready line too
    // The push resets the card and its log restarts: the misc then shows this text (a header with a lower
    // UP_TIME and a divider) and what the card says after it, and nothing of the earlier text.
    std::optional<std::string> restarted_log;
    // The push resets the card and its uptime restarts at this value, but the channel keeps its log (its
    // driver refuses CLEAR_ON_READ, and the reset does not clear it): the header shows the new UP_TIME,
    // the log everything it showed before and what the card says after it.
    std::optional<int> restarted_uptime;
    // For this many seconds after the push the channel shows its header and an empty log (its driver
    // taking the reset card back), then its log again.
    std::optional<double> log_blank_after_push;
    // From the push on, the header shows these fields (KEY to value) in place of the values it showed,
    // as a boot state that changes with the reset ("BOOT_STATE" to "RESETTING").
    std::map<std::string, std::string> header_after_push;
    // What the card writes on its channel right after the push, before its fault and ready lines: a
    // reset's first lines, a runtime upgrade's progress.
    std::vector<std::string> lines_after_push;
    // The card goes on to its fault and ready lines only once this file exists (a path inside the host,
    // such as one under /tmp; at most a minute after the push), so a test can act while the tool runs.
    std::optional<std::string> ready_waits_for_file;
    // Once the tool has printed the ready line, the channel stops answering (its misc becomes a FIFO with
    // a writer that never writes), so the card's ready line never shows on it.
    bool stalls_channel = false;
};

// What the burning tool does when it burns a NIC image onto the card ("ignis -d ADDR -i IMAGE -y burn").
struct NicBurnSpec {
    std::vector<int> progress{0, 25, 50, 75, 100};  // the percentages it prints, one "\r"-ended line each
    double seconds = 0.2;                           // spread over the progress lines
    std::optional<int> hang_after;                  // stops after this many lines and never ends
    int exit = 0;
    std::optional<std::string> closing_text;  // printed after the progress, in place of the default
    bool undecodable = false;                 // bytes that are not UTF-8 after every progress line
    // The pending NIC version the card shows after a burn that exits 0; absent: the version in the image's
    // file name.
    std::optional<std::string> pending_version;
    bool shows_pending = true;  // false: the card's query shows nothing pending after the burn
    nlohmann::json json() const;
};

// One card. Defaults describe a VT3 DPU card at 0000:03:00.0; card_of() gives consistent defaults for any
// generation, and a test sets the fields it cares about on it. Absent names (pdt_name, tbus_name) are
// assigned in order when the card is added.
struct CardSpec {
    CardType type = CardType::VT3;
    CardMode mode = CardMode::DPU;
    std::string address = "0000:03:00.0";  // the card's first function; its bus and device name the card
    bool second_port = true;               // function .1
    // The boot channel's PCI function .2 (VT2 and VT3), named with this word ("Management" or "DMA");
    // absent: the listing shows none.
    std::optional<std::string> management_word = "Management";
    // A split card: the same card's function on another bus, a card object of its own for discovery.
    std::optional<std::string> split_address;
    bool splitcard = false;  // what the burning tool's query reports, "Splitcard: Yes"
    std::optional<std::string> psid = "VTR0000000031";
    std::optional<std::string> part_number = "VT3-DPU-2P100";
    std::optional<std::string> serial_number = "VT3S000003";
    bool vpd = true;  // the verbose listing shows the vital product data
    bool in_pdt_status = true;
    std::optional<std::string> pdt_name;        // under /dev/pdt/; dv49155_pciconfN when absent
    std::optional<std::string> split_pdt_name;  // the split function's
    bool short_pdt_address = true;              // "pdt status -v" shows the address without its domain
    // "atf", "uefi", "nic", "bmc", "cec"; components of the generation left out get its defaults.
    std::map<std::string, SlotVersions> firmware;
    std::optional<SlotVersions> nic_in_ignis;  // what the burning tool shows, when it differs from MCQI
    bool privileged = true;
    bool has_tbus = true;                  // VT2 and VT3 with a management function
    std::optional<std::string> tbus_name;  // tbusN when absent
    bool dev_name_upper_case = false;      // the misc text shows the address in upper-case hex
    std::optional<std::string> misc_text;  // the whole misc text in place of the default
    // The channel's driver keeps only the last N lines of its log, dropping the oldest as the card writes
    // (misc_text then holds no more than N); absent: it keeps them all.
    std::optional<int> misc_ring_lines;
    // By default the channel's driver ignores CLEAR_ON_READ and keeps its log. With this it honours it, as
    // the common driver does: while it is on, each read empties the log (the lines after the divider), so
    // the drain's second read, right after its first, shows the log empty, and later reads only what the
    // card wrote since.
    bool misc_clears_on_read = false;
    // The channel's driver takes no command: every write into misc fails, CLEAR_ON_READ among them.
    bool misc_refuses_commands = false;
    // The channel never answers, from the start: its misc is a FIFO with a writer that never writes, so a
    // read of it blocks (or, opened non-blocking, finds nothing yet) for as long as the run lasts.
    bool channel_hangs = false;
    std::optional<std::string> boot_text;  // the console after a reset in place of the default
    std::vector<int> reset_levels{0, 3};
    std::vector<int> reset_types{0};
    std::vector<int> reset_sync{0, 1};
    std::vector<int> reset_request_methods{0};
    std::optional<std::string> reset_reason = "cold boot";
    std::optional<std::string> reset_timestamp = "1766700000";
    int pci_rescan_required = 0;
    std::optional<std::string> midv_text;  // the register's text; a small JSON document when absent
    bool midv_available = true;
    std::vector<NvParameter> nvconfig;  // EMBEDDED_CPU_MODE follows `mode` unless given here
    Binding port0 = Binding::VtnetCore;
    Binding port1 = Binding::VtnetCore;
    std::map<std::string, double> delays;  // tool (or "*") to seconds before every answer for this card
    std::vector<CardRule> rules;
    CardInstall install;                  // for a card with a boot channel
    std::optional<NicBurnSpec> nic_burn;  // absent: the burning tool's defaults

    std::string type_text() const;  // "vt2", "vt3", "vt4"
    std::string pdt_path() const;   // "/dev/pdt/" + pdt_name, empty when absent
    // The PCI address of function `function` of the card's bus and device.
    std::string function_address(int function) const;
    std::optional<std::string> management_address() const;
};

// A consistent card of the given generation on PCI bus `bus` (0000:BB:00.0), numbered `index` in its PSID
// and serial number.
CardSpec card_of(CardType type, int bus, int index = 0);
// The same card with the given PSID and part number, for the card filters (numbered after its bus).
CardSpec card_with_ids(CardType type, int bus, const std::string& psid, const std::string& part_number);

// A non-card PCI function of the listing, under a made-up vendor.
struct OtherFunction {
    std::string address;
    std::string class_name = "Host bridge";
    std::string class_id = "0600";
    std::string name = "Quarrel Systems root complex";
    std::string ids = "7a11:0f01";
};

// A boot channel that belongs to no card, or whose misc text a test gives itself.
struct ChannelSpec {
    std::string name;
    std::optional<std::string> misc_text;  // absent: no misc file; may hold any bytes
    std::string boot_text;
};

// What the helper saw inside the host: a line written into a channel's misc, or a write into the bind file.
struct CardEvent {
    std::string kind;  // "tbus_command", "boot_done", "bind", "helper_error"
    std::string channel;
    std::string command;
    std::string address;
    std::string run_dir;
};

class CardHost {
  public:
    explicit CardHost(SimulatedHost& host);

    // Adds the card, writes its devices and sysfs entries, and returns it with its names assigned.
    const CardSpec& add(CardSpec card);
    void add_channel(const ChannelSpec& channel);
    void add_other_function(const OtherFunction& function);
    const std::vector<CardSpec>& cards() const { return cards_; }
    // The scenario's "card_host" section.
    nlohmann::json json() const;

    std::vector<CardEvent> events() const;
    // The lines written into a channel's misc file, in order, over all runs.
    std::vector<std::string> tbus_commands(const std::string& channel) const;
    // The addresses written into /sys/bus/pci/drivers/vtnet_core/bind, in order.
    std::vector<std::string> bind_writes() const;

  private:
    void write_channel(const std::string& name, const std::optional<std::string>& misc, bool hangs = false);
    void write_sysfs_function(const std::string& address, const std::string& device_id, Binding binding);
    std::string next_pdt_name();

    SimulatedHost& host_;
    std::vector<CardSpec> cards_;
    std::vector<ChannelSpec> channels_;
    std::vector<OtherFunction> other_functions_;
    int next_pdt_ = 0;
    int next_tbus_ = 0;
};

// `count` cards of mixed kinds, cycling through a VT3 DPU card, a VT2 card with a pending NIC firmware and
// a DMA function, a single-port VT4 NIC card, a restricted VT3 in NIC mode with old ATF/UEFI and newer
// ones pending, and a VT3 split card; on buses 0x10 upwards (split functions on 0x80 upwards).
std::vector<CardSpec> mixed_cards(int count);
// Two non-card functions of the host's own (root complex, storage), under a made-up vendor.
void add_host_functions(CardHost& cards);
// The hosts of 1, 8 or 32 cards: the host's own functions and mixed_cards(count).
void add_mixed_cards(CardHost& cards, int count);

// The name of the fake that a hostile value runs when a shell executes it; a test asserts it never ran.
inline constexpr const char* kSentinelTool = "kora-sentinel";
// Values that run the sentinel if they reach a shell unquoted: quotes, $( ), back quotes, ";" and a newline.
struct HostileValues {
    std::string psid;
    std::string part_number;
    std::string serial_number;
    std::string pdt_name;
    std::string tbus_name;
};
HostileValues hostile_values();
// A VT3 card at `bus` carrying every hostile value, and the sentinel fake installed.
CardSpec hostile_card(SimulatedHost& host, int bus);

// The result that KORA_CARD_PROBE printed as its last line ("card-probe-result: " + JSON); absent when it
// printed none.
std::optional<nlohmann::json> probe_result(const RunResult& result);

}  // namespace kora_installer::e2e
