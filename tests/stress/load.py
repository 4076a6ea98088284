#!/usr/bin/env python3
"""The background load of `make test-stress`; tests/stress/run.sh starts it beside the suite and
stops it after.

Two parts, for at most --seconds:
  - one busy process per core, at normal priority, so that the suite's threads and children
    compete for every core as they would on a loaded host;
  - a connection churn on 127.0.0.1 that holds about --time-wait sockets in TIME_WAIT. The client
    side closes first, so the TIME_WAIT sockets are the client's and hold ephemeral ports: the
    suite's port-0 listeners and its clients pick theirs from what is left.

It ends at the cap, on SIGTERM or SIGINT, or once the process that started it is gone; the busy
processes die with it (PR_SET_PDEATHSIG) and at the cap by themselves. Its last lines say what
the load was: the TIME_WAIT count it held and the cores' worth of CPU the busy processes got.
"""
import argparse
import ctypes
import os
import re
import signal
import socket
import sys
import time

PR_SET_PDEATHSIG = 1
TICK_SEC = 0.02
# The churn reads the kernel's count this often and adds what it made since. Its own tally of
# closes would drift: tcp_tw_reuse hands some TIME_WAIT ports of the same address pair back to
# connect() a second after they closed.
COUNT_EVERY_SEC = 1.0
# At most this many connections a tick (5,000 a second): the count builds up in a few seconds,
# and a TIME_WAIT socket lasts 60 s, so holding 15,000 takes 250 a second.
BURST = 100
# Connections spread over this many listeners. With tcp_tw_reuse at its default (2: loopback),
# connect() takes back a TIME_WAIT port of the same address pair once it has gone round the ports
# it picks from: with one listener the count stays near 14,000 however fast the churn runs.
LISTENERS = 4
# Held: within this share of the target.
HELD_SHARE = 0.95
STATUS_EVERY_SEC = 60.0
READY_LIMIT_SEC = 60.0


def say(text):
    print(f"stress load: {text}", flush=True)


def spin(deadline, parent):
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, signal.SIG_DFL)
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    if os.getppid() != parent:
        os._exit(0)
    while time.monotonic() < deadline:
        for _ in range(100000):
            pass
    os._exit(0)


class BusyCores:
    """One busy child process per core; stop() reaps them and tells the CPU time they got."""

    def __init__(self, count, deadline):
        self.started = time.monotonic()
        self.pids = []
        parent = os.getpid()
        for _ in range(count):
            pid = os.fork()
            if pid == 0:
                spin(deadline, parent)
            self.pids.append(pid)

    def stop(self):
        """The cores' worth of CPU the children had on average over their life."""
        for pid in self.pids:
            os.kill(pid, signal.SIGKILL)
        cpu_sec = 0.0
        for pid in self.pids:
            _, _, usage = os.wait4(pid, 0)
            cpu_sec += usage.ru_utime + usage.ru_stime
        return cpu_sec / max(time.monotonic() - self.started, 1e-3)


def time_wait_pattern(ports):
    """Matches a /proc/net/tcp line's remote address and state (06: TIME_WAIT) for a socket
    towards one of ports on 127.0.0.1: this churn's clients, no one else's. A regular expression
    over the whole table, as a loop over its lines would take a good part of a busy core."""
    remotes = b"|".join(f"{port:04X}".encode() for port in ports)
    return re.compile(rb"0100007F:(?:" + remotes + rb") 06 ")


def time_wait_count(pattern):
    with open("/proc/net/tcp", "rb") as table:
        return len(pattern.findall(table.read()))


def listening_socket():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4096)
    listener.setblocking(False)
    return listener


def accept_waiting(listener):
    while True:
        try:
            connection, _ = listener.accept()
        except (BlockingIOError, InterruptedError):
            return
        connection.close()


class Churn:
    """Listeners and a client on 127.0.0.1: connect, the client closes, the listener accepts
    and closes. The client is the first to close, so the TIME_WAIT is on its side."""

    def __init__(self, target):
        self.target = target
        self.listeners = [listening_socket() for _ in range(LISTENERS)]
        self.ports = [listener.getsockname()[1] for listener in self.listeners]
        self.pattern = time_wait_pattern(self.ports)
        self.made = 0
        self.failed = 0
        self.count = 0
        self.estimate = 0
        self.next_count = 0.0

    def cycle(self):
        index = self.made % LISTENERS
        client = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        client.settimeout(1.0)
        try:
            client.connect(("127.0.0.1", self.ports[index]))
        except OSError:
            self.failed += 1
            return False
        finally:
            client.close()
        accept_waiting(self.listeners[index])
        self.made += 1
        return True

    def tick(self, now):
        """Reads the kernel's count when it is time to, then tops the count up towards the
        target. Returns the count when it read one, else None."""
        counted = None
        if now >= self.next_count:
            counted = time_wait_count(self.pattern)
            self.count = counted
            self.estimate = counted
            self.next_count = now + COUNT_EVERY_SEC
        for _ in range(min(BURST, self.target - self.estimate)):
            if not self.cycle():
                break
            self.estimate += 1
        return counted


class Record:
    """What the reader of the output needs to believe the load was real."""

    def __init__(self, target, started):
        self.target = target
        self.started = started
        self.reached_after = None
        self.low = None
        self.high = 0
        self.sum = 0
        self.samples = 0

    def add(self, count, now):
        self.high = max(self.high, count)
        if self.reached_after is None:
            if count < HELD_SHARE * self.target:
                return
            self.reached_after = now - self.started
            say(f"{count} sockets in TIME_WAIT after {self.reached_after:.1f} s")
        self.low = count if self.low is None else min(self.low, count)
        self.sum += count
        self.samples += 1

    def summary(self):
        if self.reached_after is None:
            return f"TIME_WAIT never reached {self.target}: at most {self.high}"
        return (f"TIME_WAIT reached {self.target} after {self.reached_after:.1f} s, then held "
                f"{self.low}..{self.high} (mean {self.sum // self.samples})")


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=1200.0, help="hard cap on the load")
    parser.add_argument("--time-wait", type=int, default=15000, help="TIME_WAIT sockets to hold")
    parser.add_argument("--cores", type=int, default=os.cpu_count(), help="busy processes")
    parser.add_argument("--ready-file", help="made once the TIME_WAIT count is held "
                        f"(or after {READY_LIMIT_SEC:g} s)")
    return parser.parse_args()


def mark_ready(path):
    if path:
        with open(path, "w") as ready:
            ready.write("ready\n")


def run(options, stopping):
    started = time.monotonic()
    deadline = started + options.seconds
    parent = os.getppid()
    cores = BusyCores(options.cores, deadline)
    churn = Churn(options.time_wait)
    record = Record(options.time_wait, started)
    say(f"{options.cores} busy processes ({os.cpu_count()} cores); churn holding "
        f"{options.time_wait} in TIME_WAIT, to 127.0.0.1 ports {churn.ports}; "
        f"cap {options.seconds:g} s")
    ready = False
    next_status = started + STATUS_EVERY_SEC
    try:
        while not stopping() and os.getppid() == parent:
            now = time.monotonic()
            if now >= deadline:
                say("cap reached")
                break
            counted = churn.tick(now)
            if counted is not None:
                record.add(counted, now)
            if not ready and (record.reached_after is not None or
                              now - started >= READY_LIMIT_SEC):
                mark_ready(options.ready_file)
                ready = True
            if now >= next_status:
                say(f"{now - started:.0f} s, {churn.count} in TIME_WAIT")
                next_status = now + STATUS_EVERY_SEC
            time.sleep(TICK_SEC)
    finally:
        busy = cores.stop()
        say(f"{time.monotonic() - started:.0f} s; {record.summary()}; "
            f"{churn.made} connections, {churn.failed} failed")
        say(f"{options.cores} busy processes got {busy:.1f} cores' worth of CPU on average")


def main():
    options = parse_arguments()
    stop = []
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda number, _frame: stop.append(number))
    run(options, lambda: bool(stop))
    return 0


if __name__ == "__main__":
    sys.exit(main())
