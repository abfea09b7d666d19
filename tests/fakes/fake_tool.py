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

Every call is appended to $KORA_SIM_HOST/calls.jsonl as {"tool", "argv", "cwd", "run"}.
"""

import contextlib
import fcntl
import json
import os
import re
import sys
import time

NO_RULE_STATUS = 127
WAIT_EXPIRED_STATUS = 124
DEFAULT_WAIT_SECONDS = 30.0
POLL_SECONDS = 0.02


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


def pick_rule(host, tool, args, rules):
    """Chooses the rule and counts its use; runs under the host lock so concurrent calls count exactly."""
    counts_path = os.path.join(host, "rule_counts.json")
    counts = load_json(counts_path, {})
    for index, rule in enumerate(rules):
        if not rule_matches(rule, args):
            continue
        key = f"{tool}#{index}"
        if "times" in rule:
            if counts.get(key, 0) >= rule["times"]:
                continue
            counts[key] = counts.get(key, 0) + 1
            with open(counts_path, "w", encoding="utf-8") as f:
                json.dump(counts, f)
        return rule
    return None


def record_call(host, tool, args):
    call = {"tool": tool, "argv": args, "cwd": os.getcwd(), "run": os.environ.get("KORA_SIM_RUN", "")}
    fd = os.open(os.path.join(host, "calls.jsonl"), os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
    try:
        os.write(fd, (json.dumps(call) + "\n").encode())
    finally:
        os.close(fd)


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
    sys.stdout.write(rule.get("stdout", ""))
    sys.stderr.write(rule.get("stderr", ""))
    return rule.get("exit", 0)


def main():
    tool = os.path.basename(sys.argv[0])
    args = sys.argv[1:]
    host = os.environ.get("KORA_SIM_HOST")
    if not host:
        sys.stderr.write(f"fake {tool}: KORA_SIM_HOST is not set; run it inside a simulated host\n")
        return NO_RULE_STATUS
    spec = load_json(os.path.join(host, "scenario.json"), {}).get("tools", {}).get(tool, {})
    with host_lock(host):
        record_call(host, tool, args)
        rule = pick_rule(host, tool, args, spec.get("rules", []))
    if rule is None:
        rule = spec.get("default")
    if rule is None:
        sys.stderr.write(f"fake {tool}: no rule matches the arguments {json.dumps(args)}\n")
        return NO_RULE_STATUS
    return perform(rule, tool)


if __name__ == "__main__":
    sys.exit(main())
