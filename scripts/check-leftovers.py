#!/usr/bin/env python3
"""The suite's last test: fails if a process that a test started still runs, lists each one, and
then stops them so that nothing lingers into the next run.

CTest gives every test of one run the same PDULINK_TEST_RUN value (cmake/TestRunHook.cmake.in) and
children inherit it, so a process whose /proc/<pid>/environ carries it was started by this run's
tests: pdulinkd, pdusim, nats-server, prometheus, chromium, pductl or anything else. This check
carries it too, and so may the processes it runs under: those are skipped. A process that cleared
its environment cannot be seen.

Exit status: 0 when nothing was left, 1 when something was (after stopping it).
"""
import os
import signal
import sys
import time

MARKER = "PDULINK_TEST_RUN"
# Set beside the marker: the test that started the process (or its parent).
TEST_NAME = b"PDULINK_TEST_NAME="
# A leftover gets this long to end on SIGTERM, then as long again to go after SIGKILL.
GRACE_SEC = 3.0
POLL_SEC = 0.05


def marker_entry():
    value = os.environ.get(MARKER)
    if not value:
        sys.exit(f"{MARKER} is not set: this check runs as a CTest test of the suite")
    return f"{MARKER}={value}".encode()


def read_proc(pid, name):
    """The bytes of /proc/<pid>/<name>, or None once the process is gone or not ours to read."""
    try:
        with open(f"/proc/{pid}/{name}", "rb") as file:
            return file.read()
    except OSError:
        return None


def stat_fields(pid):
    """State and parent pid from /proc/<pid>/stat (the command name may hold blanks and ')')."""
    stat = read_proc(pid, "stat")
    if not stat:
        return None, 0
    fields = stat[stat.rindex(b")") + 2:].split()
    return fields[0].decode(), int(fields[1])


def own_line():
    """This process and every process above it: CTest, make, a wrapper."""
    line = set()
    pid = os.getpid()
    while pid > 0 and pid not in line:
        line.add(pid)
        pid = stat_fields(pid)[1]
    return line


def leftovers(entry, skip):
    """The live processes, other than those in skip, whose environment holds entry."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) in skip:
            continue
        pid = int(name)
        environ = read_proc(pid, "environ")
        entries = environ.split(b"\0") if environ else []
        if entry not in entries:
            continue
        state, parent = stat_fields(pid)
        if state in (None, "Z", "X"):
            continue
        command = (read_proc(pid, "cmdline") or b"").rstrip(b"\0").replace(b"\0", b" ")
        found.append((pid, parent, test_of(entries), command.decode(errors="replace")))
    return found


def test_of(entries):
    for entry in entries:
        if entry.startswith(TEST_NAME):
            return entry[len(TEST_NAME):].decode(errors="replace")
    return "?"


def signal_all(processes, signum):
    for pid, *_ in processes:
        try:
            os.kill(pid, signum)
        except ProcessLookupError:
            pass


def wait_gone(entry, skip, seconds):
    """What is still left after waiting up to seconds for every leftover to end."""
    deadline = time.monotonic() + seconds
    left = leftovers(entry, skip)
    while left and time.monotonic() < deadline:
        time.sleep(POLL_SEC)
        left = leftovers(entry, skip)
    return left


def main():
    entry = marker_entry()
    skip = own_line()
    found = leftovers(entry, skip)
    if not found:
        print("no process started by a test is left")
        return 0
    print(f"{len(found)} process(es) started by the tests still run after the suite:")
    for pid, parent, test, command in found:
        print(f"  pid {pid} (parent {parent}), from {test}: {command}")
    signal_all(found, signal.SIGTERM)
    left = wait_gone(entry, skip, GRACE_SEC)
    if left:
        print(f"{len(left)} ignored SIGTERM for {GRACE_SEC:g} s: SIGKILL")
        signal_all(left, signal.SIGKILL)
        left = wait_gone(entry, skip, GRACE_SEC)
    for pid, _, _, command in left:
        print(f"  could not stop pid {pid}: {command}")
    if not left:
        print("stopped them all")
    return 1


if __name__ == "__main__":
    sys.exit(main())
