"""The process around the API: config checks, token hashes, HTTPS, SIGHUP and SIGTERM."""

import os
import signal
import subprocess
import tempfile
import time
import unittest

from daemon_fixture import (PDULINKD, TOKENS, Daemon, SseReader, config_text, sha256,
                            wait_until)

# (name, text after a valid [devices] section, key named in the error, line of the error)
BAD_CONFIGS = [
    ("unknown key", "[http]\nlisten = \"127.0.0.1:1\"\ncolour = 1\n", "http.colour", 7),
    ("bad listen", "[http]\nlisten = \"nowhere\"\n", "http.listen", 6),
    ("bad role", "[[tokens]]\nname = \"t\"\nrole = \"root\"\nsha256 = \"%s\"\n" % ("0" * 64),
     "tokens[1].role", 7),
    ("short hash", "[[tokens]]\nname = \"t\"\nrole = \"admin\"\nsha256 = \"abc\"\n",
     "tokens[1].sha256", 8),
    ("outlet 9", "[[outlets]]\ndevice = \"d\"\noutlet = 9\n", "outlets[1].outlet", 7),
    ("interval 0", "[telemetry]\ninterval_s = 0\n", "telemetry.interval_s", 6),
    ("cluster without nats", "[cluster]\nnode = \"a\"\nsite = \"s\"\n", "cluster.nats", 5),
    ("tls key without cert", "[http]\ntls_key = \"k.pem\"\n", "http.tls_cert", 6),
    ("missing password file", "[[device_credentials]]\nid = \"d\"\nuser = \"u\"\n"
     "password_file = \"none\"\n", "device_credentials[1].password_file", 8),
    ("state path a directory", "[state]\npath = \"db/\"\n", "state.path", 6),
    ("audit kept 0 days", "[state]\npath = \"s.db\"\naudit_days = 0\n", "state.audit_days", 7),
    ("negative history", "[state]\nhistory_hours = -1\n", "state.history_hours", 6),
    ("grace as text", "[state]\nresume_grace_s = \"5m\"\n", "state.resume_grace_s", 6),
    ("unknown state key", "[state]\nsync = \"full\"\n", "state.sync", 6),
]


class ConfigTest(unittest.TestCase):
    def check(self, text):
        with tempfile.TemporaryDirectory() as directory:
            with open(os.path.join(directory, "pw"), "w") as f:
                f.write("secret-pw\n")
            path = os.path.join(directory, "c.toml")
            with open(path, "w") as f:
                f.write(text)
            run = subprocess.run([PDULINKD, "--check-config", path], capture_output=True,
                                 text=True, timeout=10)
            return run.returncode, run.stderr.replace(path, "FILE")

    def test_bad_configs_name_their_key_and_line(self):
        head = "[devices]\nport = 4601\nuser = \"ops\"\npassword_file = \"pw\"\n"
        for name, text, key, line in BAD_CONFIGS:
            with self.subTest(name):
                code, errors = self.check(head + text)
                self.assertEqual(code, 1, errors)
                self.assertIn("FILE:%d: %s: " % (line, key), errors)
                self.assertNotIn("secret-pw", errors)

    def test_a_good_config_passes(self):
        code, errors = self.check(config_text(4601, 8080).replace("device-password", "pw"))
        self.assertEqual((code, errors), (0, ""))

    def test_hash_token_prints_a_token_and_its_hash(self):
        out = subprocess.run([PDULINKD, "--hash-token"], capture_output=True, text=True,
                             timeout=10).stdout
        fields = dict(line.split(":", 1) for line in out.strip().splitlines())
        token, digest = fields["token"].strip(), fields["sha256"].strip()
        self.assertGreaterEqual(len(token), 32)
        self.assertEqual(digest, sha256(token))


class SignalTest(unittest.TestCase):
    def test_sighup_rereads_tokens(self):
        with Daemon() as d:
            fresh = "fresh-" + os.urandom(8).hex()
            d.write_config(tokens={"admin": fresh})
            d.signal(signal.SIGHUP)
            wait_until(lambda: d.request("GET", "/api/v1/devices", token=fresh)[0] == 200, 10,
                       what="the new token")
            self.assertEqual(d.get("/api/v1/devices", token="admin")[0], 401)
            d.write_config(extra="[http]\n")  # a broken file keeps what is in use
            d.signal(signal.SIGHUP)
            wait_until(lambda: "keeping" in d.output(), 10, what="the refusal")
            self.assertEqual(d.request("GET", "/api/v1/devices", token=fresh)[0], 200)

    def test_sighup_ends_the_streams_of_a_removed_token(self):
        with Daemon() as d:
            d.start_sim(count=1)
            viewer, admin = SseReader(d, token="viewer"), SseReader(d, token="admin")
            d.power("dev-0001", 1, "on")
            viewer.next("outlets")
            admin.next("outlets")
            d.write_config(tokens={"admin": TOKENS["admin"]})
            d.signal(signal.SIGHUP)
            wait_until(lambda: d.get("/api/v1/devices", token="viewer")[0] == 401, 10,
                       what="the viewer token removed")
            removed = time.monotonic()
            # Events keep coming; the removed token's stream ends instead of passing them on.
            for state in ("off", "on", "off"):
                self.assertEqual(d.power("dev-0001", 1, state, token="admin")[0], 200)
            after = []
            with self.assertRaisesRegex(AssertionError, "the event stream ended"):
                while True:
                    after.append(viewer.next(timeout=3)["id"])
            self.assertLess(time.monotonic() - removed, 2)
            # The admin's stream goes on. Its first "off" is the first switch made after the
            # removal; what the viewer still got was queued before it (a switch is told twice,
            # by the device's answer and by its report, and the test read only the first).
            first_off = admin.next("outlets", timeout=3)
            while first_off["data"]["states"][0] != "off":
                first_off = admin.next("outlets", timeout=3)
            self.assertEqual([i for i in after if i >= first_off["id"]], [])
            viewer.close()
            admin.close()

    def test_event_ids_go_on_rising_across_a_restart(self):
        def one_event(d):
            reader = SseReader(d)
            d.power("dev-0001", 2, "on")
            event = reader.next("outlets")
            reader.close()
            return event["id"]

        with Daemon() as first:
            first.start_sim(count=1)
            old_id = one_event(first)
        with Daemon() as second:
            second.start_sim(count=1)
            new_id = one_event(second)
            self.assertGreater(new_id, old_id)
            self.assertLess(new_id, 2 ** 53)  # the page reads ids as JavaScript numbers
            # An id of the earlier run, or one this run never gave, cannot be resumed from.
            for last in (old_id, new_id + 1000):
                with self.subTest(last=last):
                    reader = SseReader(second, last_id=last)
                    self.assertEqual(reader.next()["event"], "gap")
                    reader.close()
            # This run's own id resumes: what followed it, then the new switch, and no gap.
            reader = SseReader(second, last_id=new_id)
            second.power("dev-0001", 2, "off")
            seen = [reader.next()]
            while seen[-1]["event"] != "outlets" or seen[-1]["data"]["states"][1] != "off":
                seen.append(reader.next())
            reader.close()
            self.assertNotIn("gap", [e["event"] for e in seen])
            ids = [e["id"] for e in seen]
            self.assertEqual(ids, sorted(ids))
            self.assertGreater(ids[0], new_id)

    def test_sigterm_with_a_job_in_flight(self):
        with Daemon() as d:
            d.start_sim(count=1)
            d.power("dev-0001", 1, "on")
            status, body, _ = d.power("dev-0001", 1, "cycle", cycle_delay_s=60)
            self.assertEqual(status, 202)
            reader = SseReader(d)
            wait_until(lambda: d.outlet_state("dev-0001", 1) == "off", 10, what="the off step")
            started = time.monotonic()
            d.signal(signal.SIGTERM)
            states = []
            while not states or states[-1] == "running":
                states.append(reader.next("job", timeout=5)["data"]["state"])
            self.assertEqual(states[-1], "cancelled")
            self.assertEqual(d.process.wait(5), 0)
            self.assertLess(time.monotonic() - started, 5)


class HttpsTest(unittest.TestCase):
    def test_https_with_a_certificate_made_here(self):
        with tempfile.TemporaryDirectory() as directory:
            cert, key = os.path.join(directory, "cert.pem"), os.path.join(directory, "key.pem")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days",
                            "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                            "-keyout", key, "-out", cert], check=True, capture_output=True,
                           timeout=60)
            with Daemon(tls=(cert, key)) as d:
                status, body, _ = d.get("/api/v1/devices", token="viewer")
                self.assertEqual((status, body), (200, {"devices": []}))
                plain = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                                        "http://127.0.0.1:%d/healthz" % d.http_port],
                                       capture_output=True, text=True, timeout=10).stdout
                self.assertNotEqual(plain, "200")


if __name__ == "__main__":
    unittest.main()
