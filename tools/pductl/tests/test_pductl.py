"""pductl as a script sees it: the service started on a port the system picks (pductl names it),
a fake device logging in, commands from a script file, from arguments and from a terminal, and
the output checked. Every pductl runs in a process group of its own, killed on every way out of
its test."""

import errno
import json
import os
import pty
import re
import select
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from fake_pdu import FakePdu

PDUCTL = os.environ.get("PDUCTL", "pductl")
CREDENTIALS = ["--user", "ops", "--password", "s3cret-pw"]
DEADLINE_SEC = 30
LISTENING = re.compile(rb"pductl: listening on port (\d+)\r?\n")


def kill_group(process):
    """Kills the process's group while the process still runs."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


class LineReader:
    """The lines of one pipe as they come, read on a thread of its own."""

    def __init__(self, pipe):
        self._pipe = pipe
        self._lines = []
        self._next = 0
        self._ended = False
        self._changed = threading.Condition()
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        for line in self._pipe:
            with self._changed:
                self._lines.append(line)
                self._changed.notify_all()
        with self._changed:
            self._ended = True
            self._changed.notify_all()

    def wait_line(self, predicate, timeout=10.0):
        """The next line that predicate accepts; the lines before it are passed over."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                while self._next < len(self._lines):
                    line = self._lines[self._next]
                    self._next += 1
                    if predicate(line):
                        return line
                left = deadline - time.monotonic()
                if self._ended or left <= 0:
                    raise AssertionError("no such line; output so far: %r" % "".join(self._lines))
                self._changed.wait(left)

    def text(self):
        """Everything the pipe carried, once it ended."""
        self._thread.join(DEADLINE_SEC)
        with self._changed:
            return "".join(self._lines)


class Pductl:
    """One pductl process on a port the system picks; the constructor returns once it listens
    and self.port is the port it named. Standard output and error are read line by line as they
    come. A with block (or close handed to addCleanup) kills it if it still runs."""

    def __init__(self, args, stdin=subprocess.DEVNULL):
        self.process = subprocess.Popen([PDUCTL, "--port", "0"] + args,
                                        stdin=stdin, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, process_group=0)
        self.stdout = LineReader(self.process.stdout)
        self.stderr = LineReader(self.process.stderr)
        try:
            first = self.stderr.wait_line(lambda line: True)
            listening = LISTENING.fullmatch(first.encode())
            if not listening:
                raise AssertionError("pductl did not start: %r" % first)
        except BaseException:
            self.close()
            raise
        self.port = int(listening.group(1))

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def wait_line(self, predicate, timeout=10.0):
        return self.stdout.wait_line(predicate, timeout)

    def close(self):
        """Kills the process group if pductl still runs; reaps it and closes the pipes."""
        kill_group(self.process)
        self.process.wait(timeout=DEADLINE_SEC)
        self.stdout.text()
        self.stderr.text()
        self.process.stdout.close()
        self.process.stderr.close()

    def finish(self):
        """(exit code, standard output, standard error after the listening line) once pductl
        ended by itself."""
        code = self.process.wait(timeout=DEADLINE_SEC)
        out = self.stdout.text()
        err = self.stderr.text()
        return code, out, err[err.index("\n") + 1:]


def device_for(run):
    pdu = FakePdu(run.port, "dev-01", "ops", "s3cret-pw")
    pdu.connect()
    assert pdu.login() == b"Login Successful"
    pdu.serve()
    return pdu


TABLE_SCRIPT = """\
# one device, switched and read
wait dev-01 10
list
on dev-01 1,3; states dev-01
telemetry dev-01
off dev-01 3-8
follow dev-01 1
"""

TABLE_OUTPUT = """\
dev-01 is online
id      type  device  ip         user
dev-01  1     rack-a  127.0.0.1  ops
1 device online
dev-01: outlets 1,3 switched on
device dev-01  (total 0)
outlet  1    2    3    4    5    6    7    8
state   on   off  on   off  off  off  off  off
telemetry dev-01
outlet  state  current   energy
1       on     0.50      1.00
2       off    0.00      2.00
3       on     0.50      3.00
4       off    0.00      4.00
5       off    0.00      5.00
6       off    0.00      6.00
7       off    0.00      7.00
8       off    0.00      8.00
total   power 230.00  voltage 220.50  current 1.23  energy 12.50
sensor  temperature 25.30 C (77.50 F)  humidity 40.00
dev-01: outlets 3,4,5,6,7,8 switched off
following dev-01: telemetry reports and warnings
telemetry dev-01 (report)
outlet  state  current   energy
1       on     0.50      1.00
2       off    0.00      2.00
3       off    0.00      3.00
4       off    0.00      4.00
5       off    0.00      5.00
6       off    0.00      6.00
7       off    0.00      7.00
8       off    0.00      8.00
total   power 230.00  voltage 220.50  current 1.23  energy 12.50
sensor  temperature 25.30 C (77.50 F)  humidity 40.00
"""


class ScriptTest(unittest.TestCase):
    def test_script_prints_tables(self):
        with tempfile.NamedTemporaryFile("w", suffix=".pdu", delete=False) as script:
            script.write(TABLE_SCRIPT)
        self.addCleanup(os.unlink, script.name)
        with Pductl(CREDENTIALS + ["--script", script.name]) as run:
            pdu = device_for(run)
            self.addCleanup(pdu.close)
            code, out, err = run.finish()
        self.assertEqual(err, "")
        self.assertEqual(out, TABLE_OUTPUT)
        self.assertEqual(code, 0)
        self.assertEqual([c for c, _ in pdu.commands], ["open", "PVC_get", "close", "PVC_get"])

    def test_json_from_arguments_follows_reports_warnings_and_events(self):
        run = Pductl(CREDENTIALS + ["--json", "wait", "dev-01;", "list;", "on", "dev-01", "all;",
                                    "states", "dev-01;", "telemetry", "dev-01;",
                                    "follow", "dev-01", "2", "10;", "events", "1", "10"])
        self.addCleanup(run.close)
        pdu = device_for(run)
        self.addCleanup(pdu.close)
        # Each step of the device waits until pductl printed the previous one, so the
        # report, the warning and the disconnect reach the library apart.
        run.wait_line(lambda line: '"report":true' in line)
        pdu.send_warning("X", a="1", b="2")
        run.wait_line(lambda line: '"type":"events"' in line)
        pdu.close()
        code, out, err = run.finish()
        self.assertEqual((code, err), (0, ""))
        records = [json.loads(line) for line in out.splitlines()]
        self.assertEqual([r["type"] for r in records],
                         ["online", "devices", "switch", "states", "telemetry", "follow",
                          "telemetry", "warning", "events", "event"])
        online, listed, switched, states, telemetry, _, report, warning, _, event = records
        self.assertEqual(online, {"type": "online", "id": "dev-01"})
        self.assertEqual(listed["devices"], [{"device": "rack-a", "id": "dev-01",
                                              "ip": "127.0.0.1", "type": "1", "user": "ops"}])
        self.assertEqual(switched, {"type": "switch", "id": "dev-01", "on": True,
                                    "outlets": [1, 2, 3, 4, 5, 6, 7, 8]})
        self.assertEqual(states, {"type": "states", "id": "dev-01", "outlets": [True] * 8,
                                  "total": 0})
        self.assertFalse(telemetry["report"])
        self.assertEqual(telemetry["data"]["voltage"], 220.5)
        self.assertEqual(telemetry["data"]["branch_current"]["c7"], 0.5)
        self.assertEqual(telemetry["outlets"], [True] * 8)
        self.assertTrue(report["report"])
        self.assertEqual(warning["data"], {"a": "1", "b": "2", "warnning_type": "warnning X"})
        self.assertEqual(event, {"type": "event", "id": "dev-01",
                                 "data": {"event": "offline", "id": "dev-01",
                                          "ip": "127.0.0.1", "reason": "closed"}})


class FailureTest(unittest.TestCase):
    """Failures name the code and its meaning, end a script unless it keeps going, and give a
    non-zero exit code. No device is needed."""

    CASES = [
        ("stops_at_first_failure", [], "states nobody; version", 1,
         ["error: states nobody: -6 PDU_E_NO_DEVICE (no device with this identifier)"], ""),
        ("keeps_going", ["--keep-going"], "on nobody 1; on nobody 9; bogus; version", 1,
         ["error: on nobody 1: -6 PDU_E_NO_DEVICE (no device with this identifier)",
          "error: on nobody 9: bad outlets '9' (outlets are 1 to 8: e.g. 1,3 or 1-8 or all)",
          "error: bogus: unknown command (try help)"], "pdulink 1.0.0.1\n"),
        ("usage", [], "wait", 1, ["error: wait: usage: wait <id> [seconds]"], ""),
        ("wait_runs_out", [], "wait nobody 0.2", 1, ["error: wait nobody 0.2: not online within 0.2 s"], ""),
    ]

    def test_table_failures(self):
        for name, options, commands, code, errors, out in self.CASES:
            with self.subTest(name), Pductl(CREDENTIALS + options + [commands]) as run:
                got_code, got_out, got_err = run.finish()
                self.assertEqual(got_err.splitlines(), errors)
                self.assertEqual(got_out, out)
                self.assertEqual(got_code, code)
                self.assertNotIn("s3cret-pw", got_out + got_err)

    def test_json_failure_is_a_record(self):
        with Pductl(CREDENTIALS + ["--json", "switch-nothing; states nobody"]) as run:
            code, out, err = run.finish()
        self.assertEqual((code, err), (1, ""))
        self.assertEqual(json.loads(out), {"type": "error", "command": "switch-nothing",
                                           "message": "unknown command (try help)"})
        with Pductl(CREDENTIALS + ["--json", "states nobody"]) as run:
            code, out, _ = run.finish()
        self.assertEqual(json.loads(out), {"type": "error", "command": "states nobody",
                                           "code": -6, "name": "PDU_E_NO_DEVICE",
                                           "message": "no device with this identifier"})

    def test_bad_options_are_refused_before_starting(self):
        for args in (["--port", "70000"], ["--port", "-1"], ["--user", "ops"], ["--nonsense"]):
            with self.subTest(args=args):
                result = subprocess.run([PDUCTL] + args, capture_output=True, text=True,
                                        timeout=DEADLINE_SEC, env={"PATH": os.environ["PATH"]})
                self.assertEqual(result.returncode, 2)
                self.assertTrue(result.stderr.startswith("pductl: "), result.stderr)


class TerminalTest(unittest.TestCase):
    def test_prompt_on_a_terminal(self):
        leader, follower = pty.openpty()
        self.addCleanup(os.close, leader)
        try:
            process = subprocess.Popen([PDUCTL, "--port", "0"] + CREDENTIALS, stdin=follower,
                                       stdout=follower, stderr=follower, process_group=0)
        finally:
            os.close(follower)
        self.addCleanup(process.wait, DEADLINE_SEC)
        self.addCleanup(kill_group, process)
        seen = b""

        def read_until(text):
            """Reads the terminal until text came; once pductl has ended (its side of the
            terminal closed, a read fails with EIO) nothing more comes."""
            nonlocal seen
            deadline = time.monotonic() + 10
            while text not in seen and time.monotonic() < deadline:
                ready, _, _ = select.select([leader], [], [], 0.5)
                if not ready:
                    continue
                try:
                    chunk = os.read(leader, 4096)
                except OSError as error:
                    if error.errno != errno.EIO:
                        raise
                    chunk = b""
                if not chunk:
                    break
                seen += chunk
            self.assertIn(text, seen)

        read_until(b"pductl> ")
        listening = LISTENING.search(seen)
        self.assertTrue(listening, seen)
        self.assertGreater(int(listening.group(1)), 0)
        os.write(leader, b"version\n")
        read_until(b"pdulink 1.0.0.1")
        os.write(leader, b"quit\n")
        self.assertEqual(process.wait(timeout=DEADLINE_SEC), 0)


if __name__ == "__main__":
    unittest.main()
