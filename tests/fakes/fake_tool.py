#!/usr/bin/python3
"""Stand-in for any outside tool of a simulated host.

Installed under each tool's name (the basename of argv[0] names the tool). It answers from the rules of
$KORA_SIM_HOST/scenario.json:

    {"tools": {"NAME": {"rules": [RULE, ...], "default": RULE}}}

A rule matches on "argv" (the exact argument list, tool name excluded) or "argv_regex" (searched in the
arguments joined by single blanks), or on anything when it has neither; "times": N lets it match only its
first N calls. The first matching rule wins; without one the tool's "default" applies, else a message on
stderr and status 127. A rule then, in this order: waits until the file "wait_for_file" exists (at most
"wait_timeout" seconds, default 30, else status 124), sleeps "sleep" seconds, writes "write_files" (a list of
{"path", "text", "append"}), prints "stdout" and "stderr", and exits with "exit" (default 0).

A rule may give "stdout_hex" (bytes in hexadecimal) in place of "stdout", for output that is not UTF-8.

The card tools (see card_host.py) answer from the scenario's "card_host" section when no rule of their
own matches, before the "default".

Every call is appended to $KORA_SIM_HOST/calls.jsonl as {"tool", "argv", "cwd", "run"}, and with "stdin"
for a register write (cvxreg --set), which the register tool reads its confirmation from.
"""

import contextlib
import fcntl
import importlib.util
import json
import os
import re
import select
import sys
import time

NO_RULE_STATUS = 127
WAIT_EXPIRED_STATUS = 124
DEFAULT_WAIT_SECONDS = 30.0
POLL_SECONDS = 0.02
STDIN_WAIT_SECONDS = 2.0


@contextlib.contextmanager
def host_lock(host):
    with open(os.path.join(host, "calls.lock"), "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


def load_json(path, empty):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return empty


def rule_matches(rule, args):
    if "argv" in rule:
        return rule["argv"] == args
    if "argv_regex" in rule:
        return re.search(rule["argv_regex"], " ".join(args)) is not None
    return True


def take_first(host, candidates):
    """The first of the (key, rule) candidates whose "times" are not used up, counting its use.

    Runs under the host lock, so concurrent calls count exactly; the counts are shared by all runs.
    """
    if not candidates:
        return None
    with host_lock(host):
        counts_path = os.path.join(host, "rule_counts.json")
        counts = load_json(counts_path, {})
        for key, rule in candidates:
            if "times" in rule:
                if counts.get(key, 0) >= rule["times"]:
                    continue
                counts[key] = counts.get(key, 0) + 1
                with open(counts_path, "w", encoding="utf-8") as f:
                    json.dump(counts, f)
            return rule
    return None


def pick_rule(host, tool, args, rules):
    candidates = [(f"{tool}#{index}", rule) for index, rule in enumerate(rules) if rule_matches(rule, args)]
    return take_first(host, candidates)


def record_call(host, tool, args, stdin_text):
    call = {"tool": tool, "argv": args, "cwd": os.getcwd(), "run": os.environ.get("KORA_SIM_RUN", "")}
    if stdin_text is not None:
        call["stdin"] = stdin_text
    with host_lock(host):
        fd = os.open(os.path.join(host, "calls.jsonl"), os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
        try:
            os.write(fd, (json.dumps(call) + "\n").encode())
        finally:
            os.close(fd)


def read_stdin():
    """Standard input up to its end, or what came within STDIN_WAIT_SECONDS; None on a terminal."""
    if sys.stdin is None or sys.stdin.isatty():
        return None
    data = b""
    deadline = time.monotonic() + STDIN_WAIT_SECONDS
    while len(data) < 65536:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([sys.stdin], [], [], left)[0]:
            break
        chunk = os.read(sys.stdin.fileno(), 4096)
        if not chunk:
            break
        data += chunk
    return data.decode("utf-8", "replace")


def load_card_host():
    # Compiling the card host on every call would cost more than the rest of the fake together; its bytecode
    # is kept beside it in the host's bin directory whatever the environment asks.
    sys.dont_write_bytecode = False
    here = os.path.dirname(os.path.realpath(__file__))
    for name in (".card_host.py", "card_host.py"):
        path = os.path.join(here, name)
        if os.path.exists(path):
            spec = importlib.util.spec_from_file_location("card_host", path)
            module = importlib.util.module_from_spec(spec)
            spec.loader.exec_module(module)
            return module
    return None


def wait_for_file(path, timeout):
    deadline = time.monotonic() + timeout
    while not os.path.exists(path):
        if time.monotonic() >= deadline:
            return False
        time.sleep(POLL_SECONDS)
    return True


def write_files(entries):
    for entry in entries:
        path = entry["path"]
        os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
        with open(path, "a" if entry.get("append") else "w", encoding="utf-8") as f:
            f.write(entry.get("text", ""))


def perform(rule, tool):
    if "wait_for_file" in rule:
        if not wait_for_file(rule["wait_for_file"], rule.get("wait_timeout", DEFAULT_WAIT_SECONDS)):
            sys.stderr.write(f"fake {tool}: gave up waiting for {rule['wait_for_file']}\n")
            return WAIT_EXPIRED_STATUS
    if rule.get("sleep"):
        time.sleep(rule["sleep"])
    write_files(rule.get("write_files", []))
    if "stdout_hex" in rule:
        write_bytes(sys.stdout, bytes.fromhex(rule["stdout_hex"]))
    else:
        sys.stdout.write(rule.get("stdout", ""))
    sys.stderr.write(rule.get("stderr", ""))
    return rule.get("exit", 0)


def write_bytes(stream, data):
    stream.flush()
    stream.buffer.write(data)
    stream.buffer.flush()


def answer_as_card_host(host, tool, args, scenario, stdin_text):
    """The card host's answer, or None when the tool is not one of its tools or the scenario has no cards."""
    if "card_host" not in scenario:
        return None
    card_host = load_card_host()
    if card_host is None or tool not in card_host.CARD_TOOLS:
        return None
    stdout, stderr, status = card_host.answer(scenario["card_host"], tool, args,
                                              lambda candidates: take_first(host, candidates), stdin_text)
    write_bytes(sys.stdout, stdout)
    write_bytes(sys.stderr, stderr)
    return status


def main():
    tool = os.path.basename(sys.argv[0])
    args = sys.argv[1:]
    host = os.environ.get("KORA_SIM_HOST")
    if not host:
        sys.stderr.write(f"fake {tool}: KORA_SIM_HOST is not set; run it inside a simulated host\n")
        return NO_RULE_STATUS
    scenario = load_json(os.path.join(host, "scenario.json"), {})
    spec = scenario.get("tools", {}).get(tool, {})
    stdin_text = read_stdin() if tool == "cvxreg" and "--set" in args else None
    record_call(host, tool, args, stdin_text)
    rule = pick_rule(host, tool, args, spec.get("rules", []))
    if rule is None:
        status = answer_as_card_host(host, tool, args, scenario, stdin_text)
        if status is not None:
            return status
        rule = spec.get("default")
    if rule is None:
        sys.stderr.write(f"fake {tool}: no rule matches the arguments {json.dumps(args)}\n")
        return NO_RULE_STATUS
    return perform(rule, tool)


if __name__ == "__main__":
    sys.exit(main())
