"""What pdulinkd's answers say: an offline device's outlets and telemetry, numbers as the
devices sent them, the job list, cancels in the audit, one identifier rule for the library and
the daemon, the connection limit and the lines --check-config points at."""

import json
import os
import re
import resource
import socket
import struct
import subprocess
import tempfile
import time
import unittest
import urllib.parse

from daemon_fixture import (DEVICE_PASSWORD, DEVICE_USER, PDULINKD, TOKENS, Daemon,
                            SseReader, wait_until)

PDUCTL = os.environ.get("PDUCTL", "pductl")

STRING = re.compile(r'"(?:\\.|[^"\\])*"')
NUMBER = re.compile(r"-?\d+(?:\.\d+)?(?:[eE][-+]?\d+)?")


def numbers(text):
    """Every number of a JSON text as it is written, strings left out."""
    return NUMBER.findall(STRING.sub('""', text))


def shortest_float32(text):
    """Whether the text is the shortest that reads back as the float32 it stands for."""
    value = struct.unpack("f", struct.pack("f", float(text)))[0]
    for digits in range(1, 10):
        candidate = "%.*g" % (digits, value)
        if struct.unpack("f", struct.pack("f", float(candidate)))[0] == value:
            return float(text) == float(candidate)
    return False


def pductl(*args):
    run = subprocess.run([PDUCTL] + list(args), capture_output=True, text=True, timeout=30)
    return run.returncode, run.stdout, run.stderr


class OfflineTest(unittest.TestCase):
    """dev-0001 switched, read and then gone; dev-0002 stays for contrast."""

    @classmethod
    def setUpClass(cls):
        cls.d = Daemon()
        cls.sim = cls.d.start_sim(count=2)
        status, body, _ = cls.d.power("dev-0001", 3, "on")
        assert status == 200, body
        for device in ("dev-0001", "dev-0002"):
            status, body, _ = cls.d.get("/api/v1/devices/%s/telemetry?max_age_s=0" % device)
            assert status == 200, body
        cls.d.sim_command(cls.sim, "disconnect dev-0001")
        wait_until(lambda: not cls.d.online("dev-0001"), 10, what="dev-0001 offline")

    @classmethod
    def tearDownClass(cls):
        cls.d.stop()

    def outlets_unknown_with_last_known(self, outlets):
        self.assertEqual([o["state"] for o in outlets], ["unknown"] * 8)
        last = [o["last_known"]["state"] for o in outlets]
        self.assertEqual(last, ["off", "off", "on", "off", "off", "off", "off", "off"])
        self.assertTrue(all(0 < o["last_known"]["time"] <= time.time() for o in outlets))

    def test_answers_say_what_is_known(self):
        # (path, status, check of the body)
        cases = [
            ("/api/v1/devices/dev-0001/outlets", 200, self.outlets_unknown_with_last_known),
            ("/api/v1/devices/dev-0001", 200, lambda b: (
                self.assertFalse(b["online"]),
                self.outlets_unknown_with_last_known(b["outlets"]),
                self.assertGreaterEqual(b["age_s"], 0),
                self.assertGreaterEqual(b["telemetry"]["age_s"], b["age_s"]))),
            ("/api/v1/devices/dev-0001/telemetry", 503,
             lambda b: self.assertEqual(b["error"]["code"], "offline")),
            ("/api/v1/devices/dev-0001/telemetry?max_age_s=3600", 503,
             lambda b: self.assertIn("last report is", b["error"]["message"])),
            ("/api/v1/devices/dev-0002/telemetry?max_age_s=3600", 200,
             lambda b: self.assertTrue(0 <= b["age_s"] < 60, b)),
            ("/api/v1/devices/dev-0002/outlets", 200, lambda b: (
                self.assertEqual({o["state"] for o in b}, {"off"}),
                self.assertNotIn("last_known", b[0]))),
        ]
        for path, status, check in cases:
            with self.subTest(path):
                got, body, _ = self.d.get(path, token="viewer")
                self.assertEqual(got, status, body)
                check(body)

    def test_pductl_shows_unknown_outlets_as_unknown(self):
        url = "http://127.0.0.1:%d" % self.d.http_port
        code, out, err = pductl("--server", url, "--token", TOKENS["viewer"], "--json",
                                "states dev-0001")
        self.assertEqual(code, 0, err)
        self.assertEqual(json.loads(out)["outlets"], [None] * 8)
        code, out, err = pductl("--server", url, "--token", TOKENS["viewer"], "states dev-0001")
        self.assertEqual(code, 0, err)
        self.assertEqual(out.splitlines()[-1].split(), ["state"] + ["?"] * 8)


class ReadingsTest(unittest.TestCase):
    """What a device sent, as it sent it, wherever the daemon and pductl write it."""

    @classmethod
    def setUpClass(cls):
        cls.d = Daemon()
        cls.d.start_sim(count=1, extra=["--sensor"])
        cls.d.power("dev-0001", 2, "on")

    @classmethod
    def tearDownClass(cls):
        cls.d.stop()

    def raw(self, path):
        conn = self.d.connection()
        try:
            conn.request("GET", path, headers={"Authorization": "Bearer " + TOKENS["viewer"]})
            response = conn.getresponse()
            self.assertEqual(response.status, 200)
            return response.read().decode()
        finally:
            conn.close()

    def test_every_number_is_written_in_its_shortest_form(self):
        self.raw("/api/v1/devices/dev-0001/telemetry?max_age_s=0")
        url = "http://127.0.0.1:%d" % self.d.http_port
        code, pductl_out, err = pductl("--server", url, "--token", TOKENS["viewer"], "--json",
                                       "telemetry dev-0001")
        self.assertEqual(code, 0, err)
        # (where, its text, the test each number passes): doubles read back as Python's
        # shortest repr; the history keeps its readings as floats, written as the float's
        # shortest form (its times, Unix seconds, are doubles).
        cases = [
            ("telemetry", self.raw("/api/v1/devices/dev-0001/telemetry"),
             lambda t: repr(float(t)) == t or "." not in t),
            ("device", self.raw("/api/v1/devices/dev-0001"),
             lambda t: repr(float(t)) == t or "." not in t),
            ("history", self.raw("/api/v1/devices/dev-0001/history"),
             lambda t: "." not in t or (shortest_float32(t) if float(t) < 1e6
                                        else repr(float(t)) == t)),
            ("pductl", pductl_out, lambda t: repr(float(t)) == t or "." not in t),
        ]
        for where, text, shortest in cases:
            with self.subTest(where):
                found = numbers(text)
                self.assertGreater(len(found), 10, text)
                self.assertEqual([t for t in found if not shortest(t)], [], text)
        history = json.loads(self.raw("/api/v1/devices/dev-0001/history"))["points"]
        self.assertTrue(all(len(repr(p["voltage_v"])) <= 7 for p in history), history)

    def test_a_warning_reads_the_same_everywhere(self):
        events = SseReader(self.d)
        try:
            self.assertEqual(events.status, 200)
            self.d.sim_command(self.d.sims[0], "warn dev-0001 Q door=open")
            event = events.next("warning")["data"]
        finally:
            events.close()
        stored = self.d.get("/api/v1/devices/dev-0001/warnings", token="viewer")[1]["warnings"][0]
        expected = {"kind": "alarm", "code": "Q", "items": {"door": "open"}}
        self.assertEqual({k: event[k] for k in expected}, expected)
        self.assertEqual(stored, dict(expected, time=event["time"]))
        self.assertEqual(event["id"], "dev-0001")
        metrics = self.d.get("/metrics", token="viewer")[1]
        self.assertIn('\npdu_warnings_total{device="dev-0001",kind="alarm",code="Q"} 1\n', metrics)
        self.assertNotIn("warnning", metrics + json.dumps(stored) + json.dumps(event))


class JobsTest(unittest.TestCase):
    """Five jobs on two devices, in this order: the list answers newest first."""

    @classmethod
    def setUpClass(cls):
        cls.d = Daemon()
        cls.d.start_sim(count=2)
        cls.jobs = {}
        for name, device, outlet, body in [
                ("a", "dev-0001", 1, {"state": "off", "delay_s": 3600}),
                ("b", "dev-0002", 1, {"state": "on", "delay_s": 3600}),
                ("c", "dev-0001", 2, {"state": "cycle", "cycle_delay_s": 0}),
                ("d", "dev-0001", 3, {"state": "on", "delay_s": 3600}),
                ("e", "dev-0002", 2, {"state": "off", "delay_s": 3600})]:
            status, job, _ = cls.d.power(device, outlet, **body)
            assert status == 202, job
            cls.jobs[name] = job["job"]
            time.sleep(0.01)
        wait_until(lambda: cls.d.get("/api/v1/jobs/" + cls.jobs["c"], token="operator")[1]
                   ["state"] == "done", 10, what="the cycle done")
        status, body, _ = cls.d.request("DELETE", "/api/v1/jobs/" + cls.jobs["d"],
                                        token="operator")
        assert status == 200 and body["state"] == "cancelled", body

    @classmethod
    def tearDownClass(cls):
        cls.d.stop()

    def names(self, jobs):
        by_id = {v: k for k, v in self.jobs.items()}
        return "".join(by_id[j["id"]] for j in jobs)

    def pages(self, query):
        """The names on each page, following "next" to the end."""
        pages, after = [], None
        for _ in range(10):
            path = "/api/v1/jobs?" + query + ("&after=" + urllib.parse.quote(after) if after else "")
            status, body, _ = self.d.get(path, token="operator")
            self.assertEqual(status, 200, body)
            pages.append(self.names(body["jobs"]))
            after = body.get("next")
            if not after:
                return pages
        self.fail("more than 10 pages")

    def test_filtered_and_paged_newest_first(self):
        cases = [
            ("", ["edcba"]),
            ("device=dev-0001", ["dca"]),
            ("state=pending", ["eba"]),
            ("state=cancelled&device=dev-0001", ["d"]),
            ("state=done", ["c"]),
            ("limit=2", ["ed", "cb", "a"]),
            ("device=dev-0002&limit=1", ["e", "b"]),
            ("state=failed", [""]),
        ]
        for query, pages in cases:
            with self.subTest(query):
                self.assertEqual(self.pages(query), pages)

    def test_bad_queries_are_refused(self):
        cases = [
            ("/api/v1/jobs?state=later", "operator", 400, "bad_request"),
            ("/api/v1/jobs?after=job-1", "operator", 400, "bad_request"),
            ("/api/v1/jobs?limit=0", "operator", 400, "bad_request"),
            ("/api/v1/jobs?device=..", "operator", 400, "bad_id"),
            ("/api/v1/jobs", "viewer", 403, "forbidden"),
        ]
        for path, token, status, code in cases:
            with self.subTest(path, token=token):
                got, body, _ = self.d.get(path, token=token)
                self.assertEqual((got, body["error"]["code"]), (status, code), body)

    def test_a_cancel_is_in_the_audit_with_who_cancelled(self):
        status, body, _ = self.d.request("DELETE", "/api/v1/jobs/" + self.jobs["d"])
        self.assertEqual((status, body["state"]), (200, "cancelled"))
        status, body, _ = self.d.get("/api/v1/audit")
        self.assertEqual(status, 200, body)
        cancels = [(r["by"], r["result"], r["device"], r["outlets"]) for r in body["records"]
                   if r["action"] == "cancel" and r.get("job") == self.jobs["d"]]
        # Newest first: the admin's, too late to stop anything, then the operator's.
        self.assertEqual(cancels, [("admin-token", "finished", "dev-0001", [3]),
                                   ("operator-token", "ok", "dev-0001", [3])])


def login_frame(device_id):
    body = (b"login id='" + device_id + b"' type='1' device='test' user='" +
            DEVICE_USER.encode() + b"' password='" + DEVICE_PASSWORD.encode() + b"'")
    return b"START " + body + b" check='%d' END\n" % (sum(body) % 256)


# (name, identifier, the rule it breaks: a piece of pdu_strerror's text, or None). The library
# judges each as a device's login, the daemon as a request for that device.
IDENTIFIERS = [
    ("plain", b"rack-7.pdu-01", None),
    ("backslash", b"rack\\7", None),
    ("slash", b"rack/7", None),
    ("dots inside", b"a..b", None),
    ("plus and quote", b"it's+1", None),
    ("URL characters", b"%3F?#&=", None),
    ("two-byte UTF-8", "r\u00e9seau-\u00fc".encode(), None),
    ("four-byte UTF-8", "pdu-\U0001F600".encode(), None),
    ("256 bytes", b"d" * 256, None),
    ("257 bytes", b"d" * 257, "1 to 256 bytes"),
    ("not UTF-8", b"bad\xff", "valid UTF-8"),
    ("overlong UTF-8", b"x\xc0\xaf", "valid UTF-8"),
    ("C0 control", b"tab\x01", "control characters"),
    ("DEL", b"del\x7f", "control characters"),
    ("C1 control", b"nel\xc2\x85", "control characters"),
    ("dot", b".", "no URL can name"),
    ("dot-dot", b"..", "no URL can name"),
]


class IdentifierTest(unittest.TestCase):
    def setUp(self):
        self.d = Daemon()
        self.sockets = []

    def tearDown(self):
        for s in self.sockets:
            s.close()
        self.d.stop()

    def login(self, device_id):
        s = socket.create_connection(("127.0.0.1", self.d.device_port), timeout=5)
        self.sockets.append(s)
        s.sendall(login_frame(device_id))
        return s

    def refused_bad_id(self):
        status, text, _ = self.d.get("/metrics", token="viewer")
        found = re.search(r'pdulinkd_logins_refused_total\{reason="bad_id"\} (\d+)', text)
        return int(found.group(1)) if found else 0

    def test_the_library_and_the_daemon_take_the_same_identifiers(self):
        connections = [(name, device_id, rule, self.login(device_id))
                       for name, device_id, rule in IDENTIFIERS]
        refusals = sum(1 for _, _, rule, _ in connections if rule)
        wait_until(lambda: self.refused_bad_id() == refusals, 10, what="the refusals")
        for name, device_id, rule, s in connections:
            with self.subTest(name):
                if rule is None:
                    self.assertEqual(s.recv(16), b"Login Successful")
                path = "/api/v1/devices/" + urllib.parse.quote(device_id, safe="+'")
                status, body, _ = self.d.get(path, token="viewer")
                if rule is None:
                    self.assertEqual((status, body["id"], body["online"]),
                                     (200, device_id.decode(), True), body)
                else:
                    self.assertEqual((status, body["error"]["code"]), (400, "bad_id"), body)
                    self.assertIn(rule, body["error"]["message"])
        listed = {d["id"] for d in self.d.get("/api/v1/devices", token="viewer")[1]["devices"]}
        self.assertEqual(listed, {i.decode() for _, i, rule in IDENTIFIERS if rule is None})


class ConnectionLimitTest(unittest.TestCase):
    """The shipped max_connections (1024) under a low open-file limit."""

    def start(self, soft):
        saved = resource.getrlimit(resource.RLIMIT_NOFILE)
        if saved[1] != resource.RLIM_INFINITY and saved[1] < soft:
            self.skipTest("the hard open-file limit is below %d" % soft)
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, saved[1]))
        try:
            return Daemon()
        finally:
            resource.setrlimit(resource.RLIMIT_NOFILE, saved)

    def test_max_connections_is_held_to_the_open_file_limit(self):
        # (soft open-file limit, devices served, whether the log says it was clamped)
        for soft, serving, clamped in [(200, 136, True), (2048, 1024, False)]:
            with self.subTest(soft=soft):
                d = self.start(soft)
                try:
                    status, body, _ = d.get("/readyz", token=None)
                    self.assertEqual(status, 200)
                    self.assertEqual(body["max_connections"], {
                        "configured": 1024, "serving": serving, "open_file_limit": soft})
                    metrics = d.get("/metrics", token="viewer")[1]
                    self.assertIn("\npdulinkd_max_connections %d\n" % serving, metrics)
                    lines = [line for line in d.output().splitlines() if "event=clamped" in line]
                    expected = ["pdulinkd: level=warning event=clamped key=devices.max_connections"
                                " configured=1024 serving=%d open_file_limit=%d" % (serving, soft)]
                    self.assertEqual(lines, expected if clamped else [])
                finally:
                    d.stop()


class CheckConfigTest(unittest.TestCase):
    HEAD = "[devices]\nport = 4601\nuser = \"ops\"\npassword_file = \"pw\"\n"

    def test_each_error_points_at_its_keys_line(self):
        # (text after HEAD, the lines "FILE:LINE: KEY: ..." that must be among the errors)
        cases = [
            ('[http]\ntls_cert = "none.pem"\ntls_key = "key.pem"\n',
             ["FILE:6: http.tls_cert: cannot read DIR/none.pem"]),
            ('[http]\ntls_key = "none.pem"\ntls_cert = "cert.pem"\n',
             ["FILE:6: http.tls_key: cannot read DIR/none.pem"]),
            ('[[outlets]]\ndevice = "a\\u0001b"\noutlet = 1\n',
             ["FILE:6: outlets[1].device: must be a device identifier: an identifier holds no "
              "control characters (U+0000 to U+001F, U+007F to U+009F)"]),
            ('[[outlets]]\noutlet = 1\n\ndevice = ".."\n',
             ["FILE:8: outlets[1].device: must be a device identifier: an identifier is not "
              "\".\" or \"..\" (no URL can name those)"]),
        ]
        for text, expected in cases:
            with self.subTest(expected[0]):
                with tempfile.TemporaryDirectory() as directory:
                    for name in ("pw", "cert.pem", "key.pem"):
                        with open(os.path.join(directory, name), "w") as f:
                            f.write("x\n")
                    path = os.path.join(directory, "c.toml")
                    with open(path, "w") as f:
                        f.write(self.HEAD + text)
                    run = subprocess.run([PDULINKD, "--check-config", path],
                                         capture_output=True, text=True, timeout=10)
                    errors = run.stderr.replace(path, "FILE").replace(directory, "DIR")
                    self.assertEqual(run.returncode, 1, errors)
                    for line in expected:
                        self.assertIn(line, errors.splitlines())


if __name__ == "__main__":
    unittest.main()
