"""The cards of a simulated host: what their tools answer, and the boot channels' helper.

Loaded by fake_tool.py for the card tools (lspci, pdt, ignis, cvxconfig, cvxreg, cvxprivhost, cvxfwreset,
pdtdump) when a call matches none of the tool's own rules, and run as a program inside the host
(`card_host.py --helper`) to play the boot channels and the driver's bind file. Everything is answered
from the "card_host" section of $KORA_SIM_HOST/scenario.json:

    {"card_host": {
      "cards": [CARD, ...],
      "channels": [{"name": "tbus0", "misc_hex": BYTES IN HEX, "boot_text": TEXT, "line_delay": 0.02,
                    "ring_lines": null, "clears_on_read": false, "refuses_commands": false}, ...],
      "other_functions": [{"address": "0000:00:1f.0", "class": "ISA bridge", "class_id": "0601",
                           "name": "Quarrel Systems bridge", "id": "7a11:0f01"}, ...],
      "bind_file": "/sys/bus/pci/drivers/vtnet_core/bind"}}

    CARD = {"type": "vt3", "mode": "DPU",
            "functions": [{"address": "0000:03:00.0", "pdt": "/dev/pdt/dv49155_pciconf0",
                           "pdt_status_address": "03:00.0"}, {"address": "0000:03:00.1"}],
            "management": {"address": "0000:03:00.2", "word": "Management"},   # or null
            "splitcard": false, "psid": ..., "part_number": ..., "serial_number": ..., "vpd": true,
            "firmware": {"atf": {"running": "4.10.0-37", "pending": null}, "nic": {...}, ...},
            "nic_in_ignis": {"running": ..., "pending": ...},     # optional: what ignis shows instead
            "privileged": true,
            "reset": {"levels": [0, 3], "types": [0], "sync": [0, 1], "request_methods": [0],
                      "reason": "...", "timestamp": "..."},
            "pci_rescan_required": 0,
            "midv": {"text": "{...}", "available": true, "number_of_parts": N},  # text: a small document
            "nvconfig": [{"name": ..., "default": ..., "current": ..., "next_boot": ..., "read_only": false}],
            "delays": {"ignis": 0.5, "*": 0.1},
            "rules": [RULE, ...],
            "nic_burn": {...}}       # optional: how a NIC burn goes (see the ignis burn section)

An absent slot version (null) reads as not available from the registers. A channel without "misc_hex" has
no misc file; its console (a FIFO) is still held open. A channel with "ring_lines": N keeps only the last N
lines of its log (after the "Log Messages" divider), dropping the oldest as the card writes. By default a
channel keeps its log whatever is written into it (a driver that ignores CLEAR_ON_READ); one with
"clears_on_read" honours it, and one with "refuses_commands" fails every write into its misc (see
ReadTimeChannels).

A card is found from a call by any of its functions' PCI addresses (in any letter case) or tools' device
paths. Its "rules" are fake_tool rules with a "tool" name; the first that matches (on "argv_regex", "times"
counted per card) answers in place of the simulation when it has "stdout", "stdout_hex", "stderr" or
"exit", and otherwise only waits its "sleep" before the simulated answer; "garble": true wraps the simulated
answer in bytes that are not UTF-8.
"""

import json
import os
import re
import select
import struct
import stat
import sys
import threading
import time

VENDOR = "1e7a"
DEVICE_IDS = {"vt2": "c002", "vt3": "c003", "vt4": "c004"}
MANAGEMENT_IDS = {"vt2": "c0a2", "vt3": "c0a3", "vt4": "c0a4"}
MISOC_TYPES = {0: "atf", 1: "uefi", 2: "bmc", 3: "cec"}
MCQI_WORDS = 13  # data_size=0x34 bytes
MIDV_PART_WORDS = 32
GARBAGE = b"\xff\xfe\x80 undecodable \xc3\x28\n"
UNKNOWN_FORM_STATUS = 127
RULE_OUTPUT_KEYS = ("stdout", "stdout_hex", "stderr", "exit")


class Answer:
    def __init__(self, stdout="", exit_status=0, stderr=""):
        self.stdout = stdout.encode() if isinstance(stdout, str) else stdout
        self.stderr = stderr.encode() if isinstance(stderr, str) else stderr
        self.exit = exit_status


def fails(text, status=1):
    return Answer(stdout=text, exit_status=status)


# ---- the cards of the scenario ------------------------------------------------------------------------

class Host:
    def __init__(self, section):
        self.cards = section.get("cards", [])
        self.channels = section.get("channels", [])
        self.other_functions = section.get("other_functions", [])
        self.bind_file = section.get("bind_file", "/sys/bus/pci/drivers/vtnet_core/bind")

    def find(self, device):
        """The card and its function that a -d value (or lspci -s value) names, else (None, None)."""
        for card in self.cards:
            for function in card["functions"]:
                if device == function.get("pdt") or device.lower() == function["address"].lower():
                    return card, function
            management = card.get("management")
            if management and device.lower() == management["address"].lower():
                return card, management
        return None, None


def option_value(args, option):
    if option in args:
        index = args.index(option)
        if index + 1 < len(args):
            return args[index + 1]
    return None


def hex_word(value):
    return f"0x{value:08x}"


def field_lines(fields):
    width = max([len(name) for name, _ in fields] + [20])
    lines = [f"{'Field Name'.ljust(width)} | Data", "=" * (width + 14)]
    lines += [f"{name.ljust(width)} | {value}" for name, value in fields]
    lines.append("=" * (width + 14))
    return "\n".join(lines) + "\n"


# ---- lspci --------------------------------------------------------------------------------------------

def pci_functions(host):
    """Every PCI function of the host as (address, class, class_id, name, vendor:device, card, function)."""
    functions = []
    for card in host.cards:
        kind = card["type"]
        for function in card["functions"]:
            functions.append((function["address"], "Ethernet controller", "0200",
                              f"Ventaro {kind.upper()} data-path function", f"{VENDOR}:{DEVICE_IDS[kind]}",
                              card, function))
        management = card.get("management")
        if management:
            word = management.get("word", "Management")
            functions.append((management["address"], "System peripheral", "0880",
                              f"Ventaro {kind.upper()} {word} interface", f"{VENDOR}:{MANAGEMENT_IDS[kind]}",
                              card, management))
    for other in host.other_functions:
        functions.append((other["address"], other.get("class", "Bridge"), other.get("class_id", "0600"),
                          other.get("name", "Quarrel Systems bridge"), other.get("id", "7a11:0f01"), None, None))
    return sorted(functions, key=lambda entry: entry[0].lower())


def lspci_line(entry, numeric_only, with_numbers):
    address, class_name, class_id, name, ids, _, _ = entry
    if numeric_only:
        return f"{address} {class_id}: {ids} (rev 01)"
    if with_numbers:
        return f"{address} {class_name} [{class_id}]: {name} [{ids}] (rev 01)"
    return f"{address} {class_name}: {name} (rev 01)"


def lspci_verbose(entry):
    address, class_name, class_id, name, ids, card, function = entry
    lines = [f"{address[5:]} {class_name} [{class_id}]: {name} [{ids}] (rev 01)",
             "\tSubsystem: Ventaro card function",
             "\tControl: I/O- Mem+ BusMaster+",
             "\tCapabilities: [40] Power Management version 3"]
    if card is not None and card.get("vpd", True) and function is not card.get("management"):
        lines += ["\tCapabilities: [48] Vital Product Data",
                  f"\t\tProduct Name: Ventaro {card['type'].upper()} card"]
        lines.append("\t\tRead-only fields:")
        if card.get("part_number") is not None:
            lines.append(f"\t\t\t[PN] Part number: {card['part_number']}")
        lines.append("\t\t\t[EC] Engineering changes: B2")
        if card.get("serial_number") is not None:
            lines.append(f"\t\t\t[SN] Serial number: {card['serial_number']}")
        lines += ["\t\t\t[RV] Reserved: checksum good", "\t\tEnd"]
    if card is not None and function is not None and function.get("bound", True):
        lines.append("\tKernel driver in use: vtnet_core")
    return "\n".join(lines) + "\n\n"


def answer_lspci(host, args):
    functions = pci_functions(host)
    selected = option_value(args, "-s")
    if selected is not None:
        functions = [entry for entry in functions
                     if entry[0].lower() == selected.lower() or entry[0][5:].lower() == selected.lower()]
        rest = [arg for arg in args if arg not in ("-s", selected, "-D")]
    else:
        rest = [arg for arg in args if arg != "-D"]
    if rest in (["-vvv"], ["-vv"], ["-v"]):
        return Answer("".join(lspci_verbose(entry) for entry in functions))
    if rest not in ([], ["-n"], ["-nn"]):
        return fails(f"fake lspci: this form is not simulated: {json.dumps(args)}\n", UNKNOWN_FORM_STATUS)
    numeric_only, with_numbers = rest == ["-n"], rest == ["-nn"]
    lines = [lspci_line(entry, numeric_only, with_numbers) for entry in functions]
    if "-D" not in args:
        lines = [line[5:] for line in lines]
    return Answer("".join(line + "\n" for line in lines))


# ---- pdt ----------------------------------------------------------------------------------------------

def answer_pdt(host, args):
    if args == ["start"]:
        return Answer("pdt: tools service is up\n")
    if args == ["version"]:
        return Answer("pdt tools service, release 4.31.0-12\n")
    if args in (["status"], ["status", "-v"]):
        lines = ["Kora tools service: running", "Kernel module: loaded", ""]
        if args == ["status", "-v"]:
            lines.append(f"{'KIND':<9} {'DEVICE':<47} {'PCI':<15} NUMA")
            for card in host.cards:
                for function in card["functions"]:
                    if function.get("pdt"):
                        shown = function.get("pdt_status_address", function["address"])
                        lines.append(f"{card['type'].upper():<9} {function['pdt']:<47} {shown:<15} 0")
        return Answer("\n".join(lines) + "\n")
    return fails(f"fake pdt: this form is not simulated: {json.dumps(args)}\n", UNKNOWN_FORM_STATUS)


# ---- ignis --------------------------------------------------------------------------------------------

def nic_versions_in_ignis(card):
    shown = card.get("nic_in_ignis") or card.get("firmware", {}).get("nic") or {}
    return after_nic_burn(card, shown.get("running"), shown.get("pending"))


def answer_ignis(card, function, args):
    if args[2:] == ["q", "full"] or args[2:] == ["q"]:
        running, pending = nic_versions_in_ignis(card)
        lines = [f"Query of {function['address']}",
                 "Image kind:            VT firmware image",
                 f"Card generation:       {card['type'].upper()}"]
        if pending is not None:
            lines += [f"FW Version:            {pending}", f"FW Version(Running):   {running or ''}"]
        elif running is not None:
            lines.append(f"FW Version:            {running}")
        lines.append("Release date:          2026-03-03")
        if card.get("psid") is not None:
            lines.append(f"PSID:                  {card['psid']}")
        lines += [f"Splitcard:             {'Yes' if card.get('splitcard') else 'No'}",
                  "Notes:                 image verified against the card's keys",
                  "                       and stored in both flash banks"]
        return Answer("\n".join(lines) + "\n")
    if args[2:] == ["ir"]:
        return Answer(f"Image reactivation on {function['address']}: done\n")
    if len(args) == 6 and args[2] == "-i" and args[4:] == ["-y", "burn"]:
        return answer_ignis_burn(card, args[3])
    return fails(f"fake ignis: this form is not simulated: {json.dumps(args)}\n", UNKNOWN_FORM_STATUS)


# ---- cvxconfig ----------------------------------------------------------------------------------------

def nvconfig_rows(card):
    rows = [dict(row) for row in card.get("nvconfig", [])]
    if not any(row["name"] == "EMBEDDED_CPU_MODE" for row in rows):
        value = "DISABLED(0)" if card.get("mode") == "NIC" else "ENABLED(1)"
        rows.insert(0, {"name": "EMBEDDED_CPU_MODE", "default": "ENABLED(1)", "current": value,
                        "next_boot": value})
    return rows


def answer_cvxconfig(card, function, args):
    rest = args[2:]
    rows = nvconfig_rows(card)
    if rest[:2] == ["-e", "q"] and len(rest) == 3:
        rows = [row for row in rows if row["name"] == rest[2]]
    elif rest not in (["q"], ["-e", "q"]):
        return fails(f"fake cvxconfig: this form is not simulated: {json.dumps(args)}\n", UNKNOWN_FORM_STATUS)
    lines = [f"cvxconfig: device {function['address']} ({card['type'].upper()})", "",
             f"{'Configurations:':<40}{'Default':<16}{'Current':<16}Next Boot"]
    for row in rows:
        marker = "*" if row["current"] != row["next_boot"] else " "
        read_only = "RO " if row.get("read_only") else ""
        lines.append(f"{marker}     {read_only}{row['name']:<33} {row['default']:<15} {row['current']:<15} "
                     f"{row['next_boot']}")
    # Nothing may follow the rows: every later line would be read as one.
    return Answer("\n".join(lines) + "\n")


# ---- cvxprivhost --------------------------------------------------------------------------------------

def answer_cvxprivhost(card, function, args):
    if args[2:] != ["q"]:
        return fails(f"fake cvxprivhost: this form is not simulated: {json.dumps(args)}\n", UNKNOWN_FORM_STATUS)
    level = "PRIVILEGED" if card.get("privileged", True) else "RESTRICTED"
    return Answer(f"Host privilege query for {function['address']}\n"
                  f"Current host privilege level: {level}\n"
                  "Change takes effect after the next card reset.\n")


# ---- cvxfwreset ---------------------------------------------------------------------------------------

RESET_CATALOGUE = [
    ("Reset-levels:", "levels", [(0, "Driver restart and function reset"), (1, "Warm host-coordinated reset"),
                                 (3, "Card reset with link retrain"), (4, "Cold card power cycle")]),
    ("Reset-types (relevant to level 1):", "types", [(0, "Full card reset"), (1, "Keep network port up"),
                                                     (4, "Host-coordinated full reset")]),
    ("Reset sync (relevant to level 3):", "sync", [(0, "Driver-coordinated sync"), (1, "Tool-coordinated sync")]),
    ("Reset request method (relevant to level 3):", "request_methods", [(0, "Link disable"), (1, "Hot reset")]),
]


def answer_cvxfwreset(card, function, args):
    if args[2:] != ["q"]:
        return fails(f"fake cvxfwreset: only the query is simulated: {json.dumps(args)}\n", UNKNOWN_FORM_STATUS)
    reset = card.get("reset", {})
    lines = [f"Reset capabilities of {function.get('pdt', function['address'])}", ""]
    for header, key, entries in RESET_CATALOGUE:
        supported = reset.get(key, [0])
        lines.append(header)
        for number, description in entries:
            status = "Supported" if number in supported else "Not Supported"
            default = "   (default)" if supported and number == supported[0] else ""
            lines.append(f"{number}: {description:<46}-{status}{default}")
        lines.append("")
    if reset.get("reason") is not None:
        lines.append(f"Reset-reason: {reset['reason']}")
    if reset.get("timestamp") is not None:
        lines.append(f"Last cold reset Timestamp (seconds since epoch): {reset['timestamp']}")
    return Answer("\n".join(lines) + "\n")


# ---- cvxreg -------------------------------------------------------------------------------------------

def misoc_words(text):
    return [byte for byte in text.encode()] + [0]


def answer_misoc(card, index):
    match = re.fullmatch(r"type=(\d+),query_pending=([01])", index or "")
    if not match or int(match.group(1)) not in MISOC_TYPES:
        return fails(f"-E- MISOC: bad index {index}\n", 3)
    if card["type"] != "vt3":
        return fails("-E- register MISOC is not supported by this card\n", 3)
    component, pending = MISOC_TYPES[int(match.group(1))], match.group(2) == "1"
    version = card.get("firmware", {}).get(component, {}).get("pending" if pending else "running")
    fields = [("type", hex_word(int(match.group(1)))), ("query_pending", hex_word(int(pending))),
              ("query_not_available", hex_word(1 if version is None else 0))]
    words = misoc_words(version or "")
    words += [0] * max(0, 32 - len(words))
    fields += [(f"version[{i}]", hex_word(word)) for i, word in enumerate(words)]
    return Answer(field_lines(fields))


def mcqi_words(text):
    data = text.encode()[:MCQI_WORDS * 4].ljust(MCQI_WORDS * 4, b"\0")
    return [int.from_bytes(data[i:i + 4], "big") for i in range(0, len(data), 4)]


def answer_mcqi(card, args, stdin_text):
    if stdin_text is None or stdin_text.strip() != "n":
        return fails("-E- MCQI --set needs the answer n on standard input (keep the register unchanged)\n", 3)
    indexes = next((arg[len("--indexes="):] for arg in args if arg.startswith("--indexes=")), "")
    match = re.search(r"read_pending_component=([01])", indexes)
    if option_value(args, "--set") != "info_type=1,data_size=0x34,offset=0" or not match:
        return fails(f"-E- MCQI: unexpected access options {json.dumps(args[4:])}\n", 3)
    version = card.get("firmware", {}).get("nic", {}).get("pending" if match.group(1) == "1" else "running")
    fields = [("info_type", hex_word(1)), ("info_size", hex_word(0x34))]
    fields += [(f"version_string[{i}]", hex_word(word)) for i, word in enumerate(mcqi_words(version or ""))]
    return Answer(field_lines(fields))


def midv_text(card):
    midv = card.get("midv", {})
    if "text" in midv:
        return midv["text"]
    firmware = card.get("firmware", {})
    document = {"firmware": {name: slot.get("running") for name, slot in firmware.items()},
                "kora_components": {"kora-base": "2.0.3"}, "drivers": {"vtnet_core": "6.1.4"}}
    return json.dumps(document)


def answer_midv(card, args):
    midv = card.get("midv", {})
    words = [ord(char) & 0xFF for char in midv_text(card)] + [0]
    parts = [words[i:i + MIDV_PART_WORDS] for i in range(0, len(words), MIDV_PART_WORDS)]
    index = option_value(args, "--index")
    if index is None:
        available = midv.get("available", True)
        return Answer(field_lines([("number_of_parts", hex_word(midv.get("number_of_parts", len(parts)))),
                                   ("info_not_available", hex_word(0 if available else 1))]))
    match = re.fullmatch(r"part_number=(\d+)", index)
    if not match or int(match.group(1)) >= len(parts):
        return fails(f"-E- MIDV: no such part {index}\n", 3)
    part = parts[int(match.group(1))]
    fields = [("part_number", hex_word(int(match.group(1))))]
    fields += [(f"version[{i}]", hex_word(word)) for i, word in enumerate(part)]
    return Answer(field_lines(fields))


def answer_cvxreg(card, function, args, stdin_text):
    register = option_value(args, "--reg_name")
    if register == "MISOC" and "--get" in args:
        return answer_misoc(card, option_value(args, "--index"))
    if register == "MCQI" and "--set" in args:
        return answer_mcqi(card, args, stdin_text)
    if register == "MIDV" and "--get" in args:
        return answer_midv(card, args)
    if register == "MFRL" and args[4:] == ["--get"]:
        return Answer(field_lines([("reset_level", hex_word(0)), ("reset_type", hex_word(0)),
                                   ("pci_rescan_required", hex_word(card.get("pci_rescan_required", 0)))]))
    return fails(f"fake cvxreg: this form is not simulated: {json.dumps(args)}\n", UNKNOWN_FORM_STATUS)


# ---- pdtdump ------------------------------------------------------------------------------------------

def answer_pdtdump(card, function, args):
    if len(args) != 1:
        return fails(f"fake pdtdump: this form is not simulated: {json.dumps(args)}\n", UNKNOWN_FORM_STATUS)
    seed = sum(ord(char) for char in function["address"])
    lines = [f"Register dump of {args[0]}"]
    lines += [f"0x{offset:08x} {hex_word((seed * 2654435761 + offset) & 0xFFFFFFFF)}"
              for offset in range(0, 0x40, 4)]
    return Answer("\n".join(lines) + "\n")


# ---- dispatch -----------------------------------------------------------------------------------------

DEVICE_TOOLS = {"ignis": answer_ignis, "cvxconfig": answer_cvxconfig, "cvxprivhost": answer_cvxprivhost,
                "cvxfwreset": answer_cvxfwreset, "pdtdump": answer_pdtdump}
CARD_TOOLS = ("lspci", "pdt", "cvxreg", "vtb-install", *DEVICE_TOOLS)


def addressed_device(tool, args):
    if tool == "pdtdump":
        return args[0] if args else None
    if tool == "lspci":
        return option_value(args, "-s")
    return option_value(args, "-d")


def simulate(host, tool, args, card, function, stdin_text):
    if tool == "lspci":
        return answer_lspci(host, args)
    if tool == "pdt":
        return answer_pdt(host, args)
    device = addressed_device(tool, args)
    if tool == "ignis" and args[:1] == ["-i"]:
        return answer_ignis_image(args)
    if card is None:
        return fails(f"-E- {tool}: cannot open device {device}\n")
    if tool != "pdtdump" and (len(args) < 2 or args[0] != "-d"):
        return fails(f"fake {tool}: this form is not simulated: {json.dumps(args)}\n", UNKNOWN_FORM_STATUS)
    if tool == "cvxreg":
        return answer_cvxreg(card, function, args, stdin_text)
    return DEVICE_TOOLS[tool](card, function, args)


def card_rule(card_index, card, tool, args, take_rule):
    """The first of the card's own rules that matches the call; take_rule counts "times" across calls."""
    candidates = []
    for index, rule in enumerate(card.get("rules", [])):
        if rule.get("tool") != tool:
            continue
        if "argv_regex" in rule and re.search(rule["argv_regex"], " ".join(args)) is None:
            continue
        candidates.append((f"card{card_index}:{tool}#{index}", rule))
    return take_rule(candidates)


def answer(section, tool, args, take_rule, stdin_text=None):
    """The card host's answer to one call: (stdout bytes, stderr bytes, exit status)."""
    host = Host(section)
    if tool == "vtb-install":
        return answer_vtb_install(host, args)
    card, function = (None, None)
    if tool != "pdt":
        device = addressed_device(tool, args)
        if device is not None:
            card, function = host.find(device)
    rule = None
    if card is not None:
        card_index = host.cards.index(card)
        delays = card.get("delays", {})
        delay = delays.get(tool, delays.get("*", 0))
        if delay:
            time.sleep(delay)
        rule = card_rule(card_index, card, tool, args, take_rule)
    if rule is not None and rule.get("sleep"):
        time.sleep(rule["sleep"])
    if rule is not None and any(key in rule for key in RULE_OUTPUT_KEYS):
        stdout = bytes.fromhex(rule["stdout_hex"]) if "stdout_hex" in rule else rule.get("stdout", "").encode()
        return stdout, rule.get("stderr", "").encode(), rule.get("exit", 0)
    result = simulate(host, tool, args, installed_view(card), function, stdin_text)
    stdout = result.stdout
    if rule is not None and rule.get("garble"):
        stdout = GARBAGE + stdout + GARBAGE
    return stdout, result.stderr, result.exit


# ---- the install tool (vtb-install) and the cards' state after an install ------------------------------
#
# CARD "install" (every card with a boot channel has one):
#     {"tbus": "tbus0", "ready_after": 0.2,        # seconds until the card writes its ready line; null: never
#      "ready_line": null,                         # in place of the mode's ready line
#      "fault_line": null,                         # a 3-port-switch fault: into the misc buffer and the output
#      "firmware_after": {"atf": {"running": ..., "pending": ...}, ...},   # what the tools read afterwards
#      "exit": 0, "runs_after_ready": 0.1,         # the tool's own end after the card is up (or gave up)
#      "hangs": false,                             # the tool never ends by itself
#      "prints_ready_line": false,                 # the tool prints the ready line as well
#      "restarted_log": null,                      # at the push the log starts anew with this text
#      "restarted_uptime": null,                   # at the push the uptime starts anew, the log is kept
#      "log_blank_after_push": null,               # seconds after the push that the log shows empty
#      "header_after_push": {},                    # header fields (KEY: value) shown from the push on
#      "lines_after_push": [],                     # the card's first lines after the push
#      "ready_waits_for_file": null}               # the fault and ready lines wait for this file (60 s at most)
#
# The card's own messages go into /dev/TBUS/card_output, which the helper appends to the channel's text;
# $KORA_SIM_RUN/installed/TBUS marks the card as installed for the rest of the run.

VTB_INSTALL_HELP = """usage: vtb-install -b BUNDLE -r TBUS [-c CONFIG] [-v] [--runtime] [--deferred] [-k] [-a 0|1]
  -b BUNDLE     image bundle to push
  -r TBUS       boot channel of the card
  -c CONFIG     per-card configuration file
  -v            verbose
  --runtime     runtime upgrade
  --deferred    deferred upgrade
  -k            keep the card's install log
  -a 0|1        activate the NIC firmware after the upgrade
"""


def installed_marker(tbus):
    return os.path.join(os.environ.get("KORA_SIM_RUN", "/tmp"), "installed", tbus)


def installed_view(card):
    """The card as its tools see it: with the bundle's firmware once an install reached it in this run."""
    install = (card or {}).get("install")
    if not install or not os.path.exists(installed_marker(install["tbus"])):
        return card
    firmware = dict(card.get("firmware", {}))
    firmware.update(install.get("firmware_after", {}))
    return dict(card, firmware=firmware)


def card_output(tbus):
    try:
        with open(f"/dev/{tbus}/card_output", "rb") as output:
            return output.read()
    except OSError:
        return b""


def ready_line_of(card, args):
    install = card["install"]
    if install.get("ready_line"):
        return install["ready_line"]
    if "--runtime" in args or "--deferred" in args:
        return "Live Patch NIC Firmware reset done" if option_value(args, "-a") == "1" else "Runtime upgrade finished"
    return "DPU is ready" if card.get("mode") == "DPU" else "In Enhanced NIC mode"


def say(text):
    sys.stdout.write(text)
    sys.stdout.flush()


def card_says(tbus, line):
    with open(f"/dev/{tbus}/card_output", "a", encoding="utf-8") as output:
        output.write(line + "\n")


def restart_log(tbus, text):
    """The card's log starts anew (at its reset): its misc shows only `text` and what the card says next."""
    open(log_restarted_marker(tbus), "w").close()
    with open(f"/dev/{tbus}/card_output", "w", encoding="utf-8") as output:
        output.write(text)


def log_restarted_marker(tbus):
    return f"/dev/{tbus}/log_restarted"


def restart_uptime(tbus, seconds):
    """The card's uptime starts anew (at its reset) but its channel keeps the log: the misc shows UP_TIME
    `seconds`, everything it showed before and what the card says next."""
    with open(uptime_marker(tbus), "w", encoding="utf-8") as marker:
        marker.write(str(seconds))


def uptime_marker(tbus):
    return f"/dev/{tbus}/uptime_restarted"


def restarted_uptime(tbus):
    try:
        with open(uptime_marker(tbus), encoding="utf-8") as marker:
            return marker.read().strip()
    except OSError:
        return None


def with_uptime(text, uptime):
    """The channel's text with the header's uptime replaced, when the card's uptime restarted."""
    if uptime is None:
        return text
    return re.sub(rb"UP_TIME(\s+)\d+\(s\)", lambda match: b"UP_TIME" + match.group(1) + uptime.encode() + b"(s)",
                  text, count=1)


def set_header_fields(tbus, fields):
    """The card's header shows these fields (KEY to value) in place of the values it showed: its boot state
    changed with the reset."""
    with open(header_fields_marker(tbus), "w", encoding="utf-8") as marker:
        json.dump(fields, marker)


def header_fields_marker(tbus):
    return f"/dev/{tbus}/header_fields"


def header_fields(tbus):
    try:
        with open(header_fields_marker(tbus), encoding="utf-8") as marker:
            return json.load(marker)
    except (OSError, ValueError):
        return {}


def with_fields(text, fields):
    """The text with each header field's value replaced: the first line that begins with its KEY."""
    for key, value in sorted(fields.items()):
        text = re.sub(rb"^(" + re.escape(key.encode()) + rb"[ \t]+).*$",
                      lambda match: match.group(1) + value.encode(), text, count=1, flags=re.M)
    return text


def channel_text(channel, name):
    """The channel's whole text as the card left it: the scenario's text with the header as the reset left
    it, and what the card wrote since; or, once the log restarted, only what the card wrote since."""
    restarted = os.path.exists(log_restarted_marker(name))
    text = (b"" if restarted else with_uptime(misc_bytes(channel), restarted_uptime(name))) + card_output(name)
    return with_fields(text, header_fields(name))


def blank_log(tbus, seconds):
    """The channel shows its header and an empty log for `seconds` (its driver taking the reset card back)."""
    with open(log_blank_marker(tbus), "w", encoding="utf-8") as marker:
        marker.write(repr(time.time() + seconds))


def log_blank_marker(tbus):
    return f"/dev/{tbus}/log_blank_until"


def log_blank(tbus):
    try:
        with open(log_blank_marker(tbus), encoding="utf-8") as marker:
            return time.time() < float(marker.read())
    except (OSError, ValueError):
        return False


DIVIDER = b"-" * 39 + b"\n" + b" " * 13 + b"Log Messages\n" + b"-" * 39 + b"\n"


def shown_text(text, ring_lines, blank):
    """What the channel's driver shows of its text: the header and, unless the log shows empty for the
    moment, the log, or only its last `ring_lines` lines."""
    head, divider, log = text.partition(DIVIDER)
    if not divider:
        return text
    if blank:
        return head + divider
    if ring_lines is not None:
        lines = log.splitlines(keepends=True)
        log = b"".join(lines[max(0, len(lines) - ring_lines):])
    return head + divider + log


def wait_for_file(path, timeout):
    """Waits until `path` exists, for `timeout` seconds at most: a test's go-ahead."""
    end = time.monotonic() + timeout
    while not os.path.exists(path) and time.monotonic() < end:
        time.sleep(0.02)


def stall_channel(tbus):
    """The channel stops answering: its misc becomes a FIFO that nobody writes (the helper holds it open)."""
    os.unlink(f"/dev/{tbus}/misc")
    os.mkfifo(f"/dev/{tbus}/misc", 0o644)


def answer_vtb_install(host, args):
    """Pushes the bundle: progress on the output, the card's messages on its boot channel after its delay."""
    if args == ["--help"]:
        return VTB_INSTALL_HELP.encode(), b"", 0
    bundle, tbus, config = option_value(args, "-b"), option_value(args, "-r"), option_value(args, "-c")
    card = next((card for card in host.cards if card.get("install", {}).get("tbus") == tbus), None)
    if card is None:
        return b"", f"-E- vtb-install: no card on boot channel {tbus}\n".encode(), 1
    if bundle is None or not os.path.isfile(bundle):
        return b"", f"-E- vtb-install: cannot read bundle {bundle}\n".encode(), 2
    if config is not None and not os.path.isfile(config):
        return b"", f"-E- vtb-install: cannot read configuration {config}\n".encode(), 2
    install = card["install"]
    say(f"Pushing {os.path.basename(bundle)} to {tbus}\n")
    for percent in (10, 40, 70, 100):
        say(f"\r  {percent:3d}%")
        time.sleep(0.01)
    say("\nBundle pushed, waiting for the card\n")
    os.makedirs(os.path.dirname(installed_marker(tbus)), exist_ok=True)
    open(installed_marker(tbus), "w").close()
    # The push resets the card.
    if install.get("restarted_log") is not None:
        restart_log(tbus, install["restarted_log"])
    if install.get("restarted_uptime") is not None:
        restart_uptime(tbus, install["restarted_uptime"])
    if install.get("log_blank_after_push") is not None:
        blank_log(tbus, install["log_blank_after_push"])
    if install.get("header_after_push"):
        set_header_fields(tbus, install["header_after_push"])
    for line in install.get("lines_after_push", []):
        card_says(tbus, line)
    if install.get("ready_waits_for_file"):
        wait_for_file(install["ready_waits_for_file"], 60)
    if install.get("fault_line"):
        card_says(tbus, install["fault_line"])
        say(install["fault_line"] + "\n")
    if install.get("ready_after") is not None:
        time.sleep(install["ready_after"])
        line = ready_line_of(card, args)
        if install.get("prints_ready_line"):
            say(line + "\n")
        if install.get("stalls_channel"):
            stall_channel(tbus)
        card_says(tbus, "INFO: " + line)
    while install.get("hangs"):
        time.sleep(1)
    time.sleep(install.get("runs_after_ready", 0.1))
    say("vtb-install: done\n")
    return b"", b"", install.get("exit", 0)


# ---- ignis: the NIC image's word writes and the burn -----------------------------------------------------
#
# "ignis -i IMAGE ww 0xOFFSET 0xVALUE" writes one 32-bit word, most significant byte first, into the image
# file. "ignis -d ADDR -i IMAGE -y burn" prints its progress as "\r"-ended lines holding "NN%" over the
# card's "nic_burn" settings (all optional):
#
#     {"progress": [0, 25, 50, 75, 100], "seconds": 0.2, "hang_after": null, "exit": 0,
#      "closing_text": "...", "undecodable": false, "pending_version": null, "shows_pending": true}
#
# "hang_after": N stops after N progress lines, starts a helper of its own that sleeps too, and never ends;
# both pids (the host's own) go to $KORA_SIM_HOST/nic_burn_pids.jsonl, which shows that the burn hung. A
# burn that exits 0 makes the card's query show "pending_version" (by default the version in the image's
# file name, "nic_fw_<version>.bin") as its pending NIC firmware; every burn is appended to
# $KORA_SIM_HOST/nic_burns.jsonl with the image's first 16 bytes.

NIC_BURN_DEFAULTS = {"progress": [0, 25, 50, 75, 100], "seconds": 0.2, "hang_after": None, "exit": 0,
                     "closing_text": "-I- FW burn completed, the new image waits for the next power cycle\n",
                     "undecodable": False, "pending_version": None, "shows_pending": True}


def host_file(name):
    return os.path.join(os.environ.get("KORA_SIM_HOST", "."), name)


def append_json_line(name, entry):
    fd = os.open(host_file(name), os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
    try:
        os.write(fd, (json.dumps(entry) + "\n").encode())
    finally:
        os.close(fd)


def burned_state():
    """The last successful burn of each card, by its first function's address."""
    state = {}
    try:
        with open(host_file("nic_burns.jsonl"), encoding="utf-8") as f:
            for line in f:
                entry = json.loads(line)
                if entry.get("exit") == 0:
                    state[entry["address"].lower()] = entry
    except FileNotFoundError:
        pass
    return state


def after_nic_burn(card, running, pending):
    burn = burned_state().get(card["functions"][0]["address"].lower())
    if burn is None:
        return running, pending
    return running, burn.get("pending")


def answer_ignis_image(args):
    if len(args) != 5 or args[2] != "ww":
        return fails(f"fake ignis: this form is not simulated: {json.dumps(args)}\n", UNKNOWN_FORM_STATUS)
    try:
        offset, value = int(args[3], 16), int(args[4], 16)
        with open(args[1], "r+b") as image:
            image.seek(offset)
            image.write(value.to_bytes(4, "big"))
    except (ValueError, OSError) as error:
        return fails(f"-E- ignis: cannot write the image word: {error}\n")
    return Answer(f"-I- Wrote {args[4]} at {args[3]} of {args[1]}\n")


def version_in_image_name(path):
    name = os.path.basename(path)
    if name.startswith("nic_fw_") and name.endswith(".bin"):
        return name[len("nic_fw_"):-len(".bin")]
    return None


def emit(data):
    sys.stdout.buffer.write(data)
    sys.stdout.buffer.flush()


def hang_forever():
    import subprocess
    helper = subprocess.Popen(["sleep", "3600"])
    append_json_line("nic_burn_pids.jsonl", {"pids": [os.getpid(), helper.pid]})
    while True:
        time.sleep(3600)


def answer_ignis_burn(card, image_path):
    settings = dict(NIC_BURN_DEFAULTS, **(card.get("nic_burn") or {}))
    try:
        with open(image_path, "rb") as image:
            head = image.read(16)
        size = os.path.getsize(image_path)
    except OSError as error:
        return fails(f"-E- ignis: cannot open image {image_path}: {error}\n")
    steps = settings["progress"]
    pause = settings["seconds"] / max(len(steps), 1)
    emit(f"-I- Burning {os.path.basename(image_path)} ({size} bytes) on {card['functions'][0]['address']}\n".encode())
    for number, percentage in enumerate(steps):
        if settings["hang_after"] is not None and number >= settings["hang_after"]:
            hang_forever()
        time.sleep(pause)
        emit(f"Burning FW image: {percentage:3d}%\r".encode())
        if settings["undecodable"]:
            emit(GARBAGE)
    emit(b"\n")
    pending = settings["pending_version"] or version_in_image_name(image_path)
    append_json_line("nic_burns.jsonl", {"address": card["functions"][0]["address"], "image": image_path,
                                         "head_hex": head.hex(), "size": size, "exit": settings["exit"],
                                         "pending": pending if settings["shows_pending"] else None})
    return Answer(settings["closing_text"], settings["exit"])


# ---- the helper inside the host: boot channels and the bind file ---------------------------------------

class Events:
    """Appends what the helper saw to $KORA_SIM_HOST/card_events.jsonl, one JSON object a line."""

    def __init__(self, host_dir, run_dir):
        self.path = os.path.join(host_dir, "card_events.jsonl")
        self.run = run_dir
        self.lock = threading.Lock()

    def add(self, **event):
        event["run"] = self.run
        with self.lock:
            fd = os.open(self.path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
            try:
                os.write(fd, (json.dumps(event) + "\n").encode())
            finally:
                os.close(fd)


def open_consoles(channels, events):
    """Holds the writing end of every channel's console FIFO for the run, so its reader never sees an end."""
    consoles = {}
    for channel in channels:
        path = f"/dev/{channel['name']}/console"
        try:
            consoles[channel["name"]] = os.open(path, os.O_RDWR)
        except OSError as error:
            events.add(kind="helper_error", channel=channel["name"], error=str(error))
    return consoles


def play_boot(channel, console, events):
    """Writes the channel's boot text into its console line by line, as a booting card would."""
    delay = channel.get("line_delay", 0.02)
    try:
        for line in channel.get("boot_text", "").encode().splitlines(keepends=True):
            time.sleep(delay)
            os.write(console, line)
        events.add(kind="boot_done", channel=channel["name"])
    except OSError as error:
        events.add(kind="helper_error", channel=channel["name"], error=str(error))


def misc_bytes(channel):
    if "misc_hex" in channel:
        return bytes.fromhex(channel["misc_hex"])
    return channel.get("misc", "").encode()


def take_commands(channel, commands, consoles, events):
    """Records the commands written into the channel's misc; "SW_RESET 1" boots the card on its console."""
    name = channel["name"]
    for command in commands:
        events.add(kind="tbus_command", channel=name, command=command)
        if command.strip() == "SW_RESET 1" and name in consoles:
            threading.Thread(target=play_boot, args=(channel, consoles[name], events), daemon=True).start()


def written_commands(content, shown):
    """The command lines a write left in the misc file, `shown` being the text the helper last put there."""
    written = content[len(shown):] if content.startswith(shown) else content
    return [line for line in written.decode("utf-8", "replace").splitlines() if line.strip()]


def played_at_read(channel):
    return channel.get("clears_on_read", False) or channel.get("refuses_commands", False)


class ChannelWatcher:
    """Turns every line written into a channel's misc file into a command and restores the channel's text.

    The program writes a command with "echo ... > misc" (or ">>"); the device keeps its status text, so
    whatever the write left is taken apart and the text put back, every 10 ms. It keeps the log whatever the
    commands say; the channels that honour CLEAR_ON_READ or refuse commands are ReadTimeChannels'.
    """

    def __init__(self, channels, consoles, events):
        self.channels = [channel for channel in channels if "misc_hex" in channel or "misc" in channel]
        self.consoles = consoles
        self.events = events
        self.seen = {}
        self.shown = {}
        self.stalled = {}
        for channel in self.channels:
            try:
                status = os.stat(f"/dev/{channel['name']}/misc")
                # A channel that hangs from the start is held before the program runs: its first read
                # already finds a writer that never writes.
                if stat.S_ISFIFO(status.st_mode):
                    self.hold_stalled(channel["name"])
                self.seen[channel["name"]] = (status.st_mtime_ns, status.st_size,
                                              channel_text(channel, channel["name"]), False)
            except OSError as error:
                events.add(kind="helper_error", channel=channel["name"], error=str(error))

    def hold_stalled(self, name):
        """Holds a stalled channel's FIFO open, so that its readers find a writer that never writes."""
        if name not in self.stalled:
            self.stalled[name] = os.open(f"/dev/{name}/misc", os.O_RDWR | os.O_NONBLOCK)
            self.events.add(kind="channel_stalled", channel=name)

    def scan(self):
        for channel in self.channels:
            try:
                self.scan_channel(channel)
            except OSError:
                continue

    def scan_channel(self, channel):
        name = channel["name"]
        path = f"/dev/{name}/misc"
        status = os.stat(path)
        if stat.S_ISFIFO(status.st_mode):
            self.hold_stalled(name)
            return
        if played_at_read(channel):
            return
        text = channel_text(channel, name)
        blank = log_blank(name)
        if (status.st_mtime_ns, status.st_size, text, blank) == self.seen.get(name):
            return
        # "echo ... > misc" truncates before it writes: an empty file is a write still under way, and
        # putting the text back now would lose the command or splice it into the text.
        if status.st_size == 0 and misc_bytes(channel):
            return
        with open(path, "r+b") as misc:
            content = misc.read()
            # What the helper last put there: the card may have added to the text since.
            commands = written_commands(content, self.shown.get(name, misc_bytes(channel)))
            base = shown_text(text, channel.get("ring_lines"), blank)
            if content != base:
                # A command written since the read (the next "echo ... >> misc") would be lost under the
                # text put back: leave it all to the next scan, which reads it whole.
                if os.fstat(misc.fileno()).st_size != len(content):
                    return
                misc.seek(0)
                misc.write(base)
                misc.truncate()
                misc.flush()
                content = base
            # The size is what was handled, not what the file holds now: a write after the read still
            # differs from it at the next scan.
            seen = os.fstat(misc.fileno()).st_mtime_ns, len(content), text, blank
        take_commands(channel, commands, self.consoles, self.events)
        self.shown[name] = base
        self.seen[name] = seen


FAN_CLOEXEC, FAN_NONBLOCK, FAN_CLASS_CONTENT, FAN_REPORT_TID = 0x1, 0x2, 0x4, 0x100
FAN_MARK_ADD = 0x1
FAN_CLOSE_WRITE, FAN_OPEN_PERM, FAN_ACCESS_PERM = 0x8, 0x10000, 0x20000
FAN_ALLOW, FAN_DENY = 0x1, 0x2
AT_FDCWD = -100
FANOTIFY_EVENT = struct.Struct("=IBBHQii")  # length, version, reserved, metadata length, mask, fd, pid
FANOTIFY_RESPONSE = struct.Struct("=iI")
# Which argument of the open(2) family holds the flags, by system call number, on each machine; openat2
# keeps them in the first word of the structure its third argument points at.
OPEN_FLAGS_ARGUMENT = {"x86_64": {2: 1, 257: 2}, "aarch64": {56: 2}}
OPENAT2 = 437


def opens_for_writing(tid):
    """Whether the thread, held in its open of a marked file, opens it for writing. The permission event does
    not say: the flags are read where the thread waits, in its system call's arguments."""
    try:
        with open(f"/proc/{tid}/syscall", encoding="ascii") as call:
            words = call.read().split()
        number, arguments = int(words[0]), [int(word, 16) for word in words[1:7]]
        if number == OPENAT2:
            with open(f"/proc/{tid}/mem", "rb") as memory:
                memory.seek(arguments[2])
                flags = int.from_bytes(memory.read(8), sys.byteorder)
        else:
            flags = arguments[OPEN_FLAGS_ARGUMENT[os.uname().machine][number]]
    except (OSError, ValueError, IndexError, KeyError):
        return False
    return flags & os.O_ACCMODE != os.O_RDONLY


class ReadTimeChannel:
    """What the helper knows of one such channel between two events of its misc file."""

    def __init__(self, channel):
        self.channel = channel
        self.name = channel["name"]
        self.clearing = False  # CLEAR_ON_READ 1 is on
        self.cleared = b""  # the log as a read emptied it: the card's lines from there on are shown
        self.shown = misc_bytes(channel)  # what the helper last put into the file
        self.writers = set()  # the threads that have the file open for writing
        self.opened = set()  # the threads that opened it to read and have not read yet
        self.held = []  # the event files of first reads waiting for the writers to close

    def current(self):
        """The text the channel shows now, and the whole log behind it."""
        head, divider, log = channel_text(self.channel, self.name).partition(DIVIDER)
        if not log.startswith(self.cleared):
            self.cleared = b""  # the log restarted: nothing of it was read yet
        shown = shown_text(head + divider + log[len(self.cleared):], self.channel.get("ring_lines"),
                           log_blank(self.name))
        return shown, log if divider else b""


class ReadTimeChannels:
    """Plays the channels whose driver acts in the read or the write itself: one that honours CLEAR_ON_READ
    ("clears_on_read"), and one that takes no command ("refuses_commands").

    A driver that clears on read empties its log in the read, so two reads back to back show the log and
    then nothing of it: a helper that polls cannot play that. Here the kernel asks the helper before every
    open and every read of these channels' misc files (fanotify permission events, marked from inside the
    host after its mounts, so on the host's own /dev) and holds the reader or writer until it answers:

    - The first read of each open sees the channel's text as it is at that moment, put there just before
      the read goes on. While CLEAR_ON_READ 1 is on, that read empties the log (the lines after the
      divider; a text without the divider is all header, which no clear touches), so the reads after it
      show only what the card wrote since, and after CLEAR_ON_READ 0 the log grows again from there. A read
      while the log shows empty for a moment (log_blank_after_push) empties nothing.
    - An open for writing (its flags read from /proc/TID/syscall, where the opener waits) is let through,
      and once the writer closes the file the commands it wrote are taken in and the text put back; on a
      channel that refuses commands it is denied, so the writer's redirection fails ("Operation not
      permitted"). A first read that comes while a writer has the file open waits until it closed, so that
      a truncating write never cuts the text under a reader.
    """

    def __init__(self, channels, consoles, events):
        self.consoles = consoles
        self.events = events
        self.by_path = {}
        self.stopping = threading.Event()
        self.thread = None
        played = [channel for channel in channels
                  if played_at_read(channel) and ("misc_hex" in channel or "misc" in channel)]
        if not played:
            return
        import ctypes  # here, not on top: every card tool loads this module, and none of them needs it
        libc = ctypes.CDLL(None, use_errno=True)
        libc.fanotify_init.argtypes = [ctypes.c_uint, ctypes.c_uint]
        libc.fanotify_mark.argtypes = [ctypes.c_int, ctypes.c_uint, ctypes.c_uint64, ctypes.c_int,
                                       ctypes.c_char_p]
        self.fd = libc.fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_TID,
                                     os.O_RDWR | os.O_LARGEFILE)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "fanotify_init: " + os.strerror(ctypes.get_errno()))
        for channel in played:
            path = f"/dev/{channel['name']}/misc"
            mask = FAN_OPEN_PERM | FAN_ACCESS_PERM | FAN_CLOSE_WRITE
            if libc.fanotify_mark(self.fd, FAN_MARK_ADD, mask, AT_FDCWD, path.encode()) < 0:
                raise OSError(ctypes.get_errno(), f"fanotify_mark {path}: " + os.strerror(ctypes.get_errno()))
            self.by_path[path] = ReadTimeChannel(channel)
        self.thread = threading.Thread(target=self.run, name="read-time-channels", daemon=True)
        self.thread.start()

    def stop(self):
        """Answers what the command's last reads and writes asked, then lets go of the files."""
        if self.thread is None:
            return
        self.stopping.set()
        self.thread.join()
        for state in self.by_path.values():
            for fd in state.held:
                self.answer(fd, FAN_ALLOW)
        os.close(self.fd)

    def run(self):
        while True:
            if select.select([self.fd], [], [], 0.05)[0]:
                try:
                    data = os.read(self.fd, 65536)
                except BlockingIOError:
                    continue
                offset = 0
                while offset + FANOTIFY_EVENT.size <= len(data):
                    length, _, _, _, mask, fd, tid = FANOTIFY_EVENT.unpack_from(data, offset)
                    offset += length
                    self.handle(mask, fd, tid)
            elif self.stopping.is_set():
                return

    def answer(self, fd, response):
        try:
            os.write(self.fd, FANOTIFY_RESPONSE.pack(fd, response))
        finally:
            os.close(fd)

    def handle(self, mask, fd, tid):
        if fd < 0:
            return  # the queue overflowed: the events lost were answered by the kernel
        try:
            state = self.by_path.get(os.readlink(f"/proc/self/fd/{fd}"))
            if state is None:
                response = FAN_ALLOW
            elif mask & FAN_OPEN_PERM:
                response = self.opening(state, tid)
            elif mask & FAN_ACCESS_PERM:
                response = self.reading(state, fd, tid)
            else:
                response = self.closed_after_writing(state, fd, tid)
        except OSError as error:
            self.events.add(kind="helper_error", error=f"read-time channel: {error}")
            response = FAN_ALLOW if mask & (FAN_OPEN_PERM | FAN_ACCESS_PERM) else None
        if response is not None:
            self.answer(fd, response)
        elif not mask & (FAN_OPEN_PERM | FAN_ACCESS_PERM):
            os.close(fd)

    def opening(self, state, tid):
        if not opens_for_writing(tid):
            state.opened.add(tid)
            return FAN_ALLOW
        if state.channel.get("refuses_commands"):
            return FAN_DENY
        state.writers.add(tid)
        return FAN_ALLOW

    def reading(self, state, fd, tid):
        """Later reads of an open go on at once; a first one sees the text as it is now."""
        if tid not in state.opened:
            return FAN_ALLOW
        state.opened.discard(tid)
        if state.writers:
            state.held.append(fd)
            return None
        self.serve(state, fd)
        return FAN_ALLOW

    def serve(self, state, fd):
        shown, log = state.current()
        self.put(state, fd, shown)
        if state.clearing and not log_blank(state.name):
            state.cleared = log

    def closed_after_writing(self, state, fd, tid):
        # A close the helper cannot match to an open it saw (a file handed to another thread) ends them
        # all: a reader held for a writer that never closes would wait out its whole read limit.
        if tid in state.writers:
            state.writers.discard(tid)
        else:
            state.writers.clear()
        size = os.fstat(fd).st_size
        commands = written_commands(os.pread(fd, size, 0), state.shown)
        for command in commands:
            if command.strip() in ("CLEAR_ON_READ 1", "CLEAR_ON_READ 0"):
                state.clearing = command.strip() == "CLEAR_ON_READ 1" and state.channel.get("clears_on_read")
        take_commands(state.channel, commands, self.consoles, self.events)
        self.put(state, fd, state.current()[0])
        if not state.writers:
            for held in state.held:
                self.serve(state, held)
                self.answer(held, FAN_ALLOW)
            state.held = []
        return None

    def put(self, state, fd, text):
        os.pwrite(fd, text, 0)
        os.ftruncate(fd, len(text))
        state.shown = text


class BindRecorder:
    """Reads the driver's bind file (a FIFO) and records every address written into it."""

    def __init__(self, bind_file, events):
        self.events = events
        self.pending = b""
        # Holding a writing end as well, so that the reads never see an end of file.
        self.fd = os.open(bind_file, os.O_RDWR | os.O_NONBLOCK)

    def drain(self):
        while True:
            try:
                chunk = os.read(self.fd, 4096)
            except BlockingIOError:
                break
            if not chunk:
                break
            self.pending += chunk
        while b"\n" in self.pending:
            line, self.pending = self.pending.split(b"\n", 1)
            self.events.add(kind="bind", address=line.decode("utf-8", "replace"))


def run_helper(ready_path, done_path, ended_path):
    host_dir = os.environ["KORA_SIM_HOST"]
    events = Events(host_dir, os.environ.get("KORA_SIM_RUN", ""))
    with open(os.path.join(host_dir, "scenario.json"), encoding="utf-8") as f:
        host = Host(json.load(f).get("card_host", {}))
    consoles = open_consoles(host.channels, events)
    watcher = ChannelWatcher(host.channels, consoles, events)
    read_time = ReadTimeChannels(host.channels, consoles, events)
    binds = None
    if os.path.exists(host.bind_file):
        try:
            binds = BindRecorder(host.bind_file, events)
        except OSError as error:
            events.add(kind="helper_error", path=host.bind_file, error=str(error))
    with open(ready_path, "w", encoding="utf-8"):
        pass
    # The helper lives as long as the command it was started beside (until the host's first process creates
    # ended_path), then takes in what the command wrote last, lets a boot in progress finish, and says it is
    # done.
    while True:
        command_ended = os.path.exists(ended_path)
        watcher.scan()
        if binds is not None:
            binds.drain()
        if command_ended:
            break
        time.sleep(0.01)
    read_time.stop()
    for thread in threading.enumerate():
        if thread is not threading.current_thread():
            thread.join(timeout=5)
    with open(done_path, "w", encoding="utf-8"):
        pass
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "--helper":
        sys.exit(run_helper(sys.argv[2], sys.argv[3], sys.argv[4]))
    sys.stderr.write("usage: card_host.py --helper READY_FILE DONE_FILE ENDED_FILE\n")
    sys.exit(2)
