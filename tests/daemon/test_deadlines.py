"""One deadline per command, end to end: a real pdulinkd and pdusim devices that answer late.
A switch that waited for its device past its deadline is answered 504 with "sent": false and
never reaches the device (pdusim's own timestamped log says what it applied and when); one
that was sent but not confirmed is 504 with "sent": true, audited "unconfirmed", then as the
device's next outlet report shows it."""

import os
import subprocess
import threading
import time
import unittest

from daemon_fixture import (DEVICE_PASSWORD, DEVICE_USER, PDUSIM, Daemon, start_group,
                            wait_until)

REPLY_DELAY_MS = 2900


def start_sim(daemon, prefix, extra):
    """pdusim devices <prefix>-0001 writing their timestamped event lines to a file in the
    daemon's directory; stopped by the daemon's stop(). Returns (process, log path)."""
    path = os.path.join(daemon.dir.name, prefix + ".log")
    with open(path, "w") as log:
        sim = start_group([PDUSIM, "--port", str(daemon.device_port), "--count", "1",
                           "--id-prefix", prefix, "--user", DEVICE_USER, "--password",
                           DEVICE_PASSWORD, "--duration", "120", "--timestamps"] + extra,
                          stdin=subprocess.PIPE, stdout=log, stderr=subprocess.DEVNULL,
                          text=True)
    daemon.sims.append(sim)
    wait_until(lambda: daemon.online(prefix + "-0001"), 15, what=prefix + " online")
    return sim, path


def applied(path):
    """The switches pdusim applied, as (Unix time, command) in its log's order."""
    with open(path) as f:
        lines = [line.split() for line in f if " applied " in line]
    return [(float(words[0]), words[3]) for words in lines]


def audit_of(daemon, device):
    status, body, _ = daemon.get("/api/v1/audit?limit=1000")
    assert status == 200, body
    return [r for r in body["records"] if r["device"] == device]


class DeadlineTest(unittest.TestCase):
    def setUp(self):
        self.d = Daemon()

    def tearDown(self):
        self.d.stop()
        for sim in self.d.sims:
            sim.stdin.close()

    def test_switches_queued_past_their_deadline_never_reach_the_device(self):
        _, log = start_sim(self.d, "slow", ["--reply-delay", str(REPLY_DELAY_MS)])
        device = "slow-0001"
        answers = []
        lock = threading.Lock()
        start = threading.Barrier(6)

        def post():
            start.wait(10)
            status, body, _ = self.d.power(device, 1, "on")
            with lock:
                answers.append((time.time(), status, body))

        threads = [threading.Thread(target=post) for _ in range(6)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(30)
        self.assertEqual(len(answers), 6)
        self.assertEqual(sorted({a[1] for a in answers} - {200, 504}), [], answers)
        for _, status, body in answers:
            if status == 504:
                self.assertEqual(body["error"]["code"], "timeout", body)
        confirmed = [a for a in answers if a[1] == 200]
        # Sent, but the confirmation came a little too late (a loaded machine): the device
        # applied it all the same.
        unconfirmed = [a for a in answers if a[1] == 504 and a[2]["error"]["sent"] is True]
        unsent = [a for a in answers if a[1] == 504 and a[2]["error"]["sent"] is False]
        self.assertEqual(len(confirmed) + len(unconfirmed) + len(unsent), 6, answers)
        # The later ones waited behind the slow device until their deadline.
        self.assertTrue(confirmed and unsent, answers)
        # Every command was answered, so anything sent to the device was sent by the last
        # answer; give the device its delay to apply it.
        last = max(a[0] for a in answers)
        wait_until(lambda: time.time() > last + REPLY_DELAY_MS / 1000 + 1, 10,
                   what="the device's time to apply what it was sent")
        switches = applied(log)
        self.assertEqual([c for _, c in switches], ["open"] * (len(confirmed) + len(unconfirmed)),
                         (switches, answers))
        # Every switch the device applied came before the first "not sent": none after it.
        first_unsent = min(a[0] for a in unsent)
        self.assertTrue(all(t < first_unsent for t, _ in switches), (switches, answers))
        results = sorted(r["result"] for r in audit_of(self.d, device)
                         if r["result"] in ("ok", "timeout", "unconfirmed"))
        self.assertEqual(results, sorted(["ok"] * len(confirmed) + ["timeout"] * len(unsent) +
                                         ["unconfirmed"] * len(unconfirmed)))

    def test_a_switch_sent_but_not_confirmed_is_audited_as_the_device_reports_it(self):
        cases = [
            # (fault, what the device does, second audit record's result and message)
            (["--late-reply", "3500"], None, "applied", "outlet 2 on"),
            (["--no-reply"], "report", "not_applied", "outlet 2 off"),
        ]
        for n, (fault, then, result, message) in enumerate(cases):
            with self.subTest(fault=fault):
                prefix = "unconfirmed%d" % n
                sim, log = start_sim(self.d, prefix, fault)
                device = prefix + "-0001"
                status, body, _ = self.d.power(device, 2, "on")
                self.assertEqual(status, 504, body)
                self.assertEqual(body["error"]["code"], "timeout", body)
                self.assertIs(body["error"]["sent"], True, body)
                if then:
                    self.d.sim_command(sim, "%s %s" % (then, device))
                records = wait_until(lambda: len(audit_of(self.d, device)) == 2 and
                                     audit_of(self.d, device), 10,
                                     what="the observed state of " + device)
                # Newest first: "unconfirmed" at once, then what the report showed.
                self.assertEqual([r["result"] for r in records], [result, "unconfirmed"])
                self.assertEqual(records[0]["message"], message)
                self.assertEqual({(r["action"], tuple(r["outlets"]), r["by"]) for r in records},
                                 {("on", (2,), "operator-token")})
                self.assertEqual(len(applied(log)), 1 if result == "applied" else 0)


if __name__ == "__main__":
    unittest.main()
