#!/usr/bin/python3
"""The first process of a simulated host's own process-id namespace; enter_host.sh hands over to it.

    host_init.py HOST_DIR RUN_DIR COMMAND [ARG...]

It runs the command as its child rather than becoming it: the kernel spares the first process of a namespace
every signal from inside that it has no handler for, so a command in its place would not end on Ctrl-C or
SIGTERM as it does on a real host. The kernel also hands it the namespace's orphans, which it reaps, and ends every process of
the namespace when it ends: nothing a run started outlives the run.

When HOST_DIR/bin/.card_host.py exists, its helper (see there) runs beside the command; the command starts
once the helper is ready, the helper learns from RUN_DIR/command.ended that the command is over, and this
process waits for the helper to finish before it ends.

What it leaves in RUN_DIR:
    entered        the command was started
    left_running   once the command ended: the processes of the run still running then, other than the
                   helper, one "PID COMMAND LINE" a line (pids as the host sees them); empty when none
    killed_by      the signal that ended the command, when one did (the status is then 128 + the signal)
Its own status is the command's; 125 with an "enter_host: " line when the helper does not start.
"""

import os
import signal
import subprocess
import sys
import time

HELPER_START_SECONDS = 60.0
HELPER_FINISH_SECONDS = 60.0
# A process that has just been killed may still run for a moment before it is gone.
STRAGGLER_SECONDS = 5.0
POLL_SECONDS = 0.01


def fail(message):
    sys.stderr.write(f"enter_host: {message}\n")
    sys.exit(125)


def touch(path):
    with open(path, "w", encoding="utf-8"):
        pass


# Every child reaped so far, the namespace's orphans among them: pid to wait status.
ended = {}


def reap(block=False):
    """Reaps the children that have ended; with `block`, waits for one when none has."""
    while True:
        try:
            pid, status = os.waitpid(-1, 0 if block else os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return
        ended[pid] = status
        if block:
            return


def start_card_host(host, run):
    helper = os.path.join(host, "bin", ".card_host.py")
    if not os.path.exists(helper):
        return None
    ready = os.path.join(run, "card_host.ready")
    with open(os.path.join(run, "card_host.log"), "wb") as log:
        # A session of its own: what the command signals to its process group does not reach the helper.
        process = subprocess.Popen(
            ["/usr/bin/python3", helper, "--helper", ready, os.path.join(run, "card_host.done"),
             os.path.join(run, "command.ended")],
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    deadline = time.monotonic() + HELPER_START_SECONDS
    while not os.path.exists(ready):
        if process.poll() is not None or time.monotonic() >= deadline:
            fail(f"the card host's helper did not start (see {run}/card_host.log)")
        time.sleep(POLL_SECONDS)
    return process.pid


def wait_for_command(pid):
    while pid not in ended:
        reap(block=True)
    return ended[pid]


def running_processes(spared):
    """The namespace's processes that still run ("PID COMMAND LINE"), other than those in `spared`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) in spared:
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as f:
                state = f.read().rpartition(") ")[2][:1]
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                command = f.read().rstrip(b"\0").replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue
        if state not in ("Z", "X", ""):
            found.append(f"{entry} {command}")
    return sorted(found, key=lambda line: int(line.split(" ", 1)[0]))


def record_left_running(run, spared):
    deadline = time.monotonic() + STRAGGLER_SECONDS
    while True:
        reap()
        left = running_processes(spared)
        if not left or time.monotonic() >= deadline:
            break
        time.sleep(POLL_SECONDS)
    with open(os.path.join(run, "left_running"), "w", encoding="utf-8") as f:
        f.writelines(line + "\n" for line in left)


def wait_for_helper(pid):
    deadline = time.monotonic() + HELPER_FINISH_SECONDS
    while True:
        reap()
        if pid in ended or time.monotonic() >= deadline:
            return
        time.sleep(POLL_SECONDS)


def main(argv):
    if len(argv) < 3:
        sys.stderr.write("usage: host_init.py HOST_DIR RUN_DIR COMMAND [ARG...]\n")
        return 2
    host, run, command = argv[0], argv[1], argv[2:]
    # Without a handler the kernel drops the Ctrl-C a script in the host sends its process group here, where
    # Python's own handler would end this process and the whole host with it.
    if signal.getsignal(signal.SIGINT) is signal.default_int_handler:
        signal.signal(signal.SIGINT, signal.SIG_DFL)
    helper = start_card_host(host, run)
    touch(os.path.join(run, "entered"))
    try:
        child = subprocess.Popen(command, close_fds=False)
    except OSError as error:
        sys.stderr.write(f"enter_host: {command[0]}: {error.strerror}\n")
        return 127
    status = wait_for_command(child.pid)
    record_left_running(run, {os.getpid()} | ({helper} if helper else set()))
    touch(os.path.join(run, "command.ended"))
    if helper:
        wait_for_helper(helper)
    if os.WIFSIGNALED(status):
        with open(os.path.join(run, "killed_by"), "w", encoding="utf-8") as f:
            f.write(f"{os.WTERMSIG(status)}\n")
        return 128 + os.WTERMSIG(status)
    return os.waitstatus_to_exitcode(status)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
