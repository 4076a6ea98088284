"""One node's state across its own death: kill -9 in the middle of switches and cycles, a
cycle cut after its off step, Idempotency-Key retries, SIGTERM's cancelled jobs, history and
warnings. Every daemon keeps its state in its own directory ([state] path); pdusim devices
stay up across the restart and dial in again."""

import collections
import http.client
import os
import random
import signal
import socket
import threading
import time
import unittest

from daemon_fixture import Daemon, wait_until

STATE = '[state]\npath = "state.db"\nresume_grace_s = 60\n'
DEVICES = ["dev-%04d" % n for n in range(1, 5)]


def port_outside_the_ephemeral_range(rnd=random.Random()):
    """A port free now that no connection can take as its local end while pdulinkd is down
    (the kernel picks those from ip_local_port_range), so a restart can bind it again."""
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        low = int(f.read().split()[0])
    for _ in range(200):
        port = rnd.randrange(max(1024, low - 12000), low)
        with socket.socket() as probe:
            try:
                probe.bind(("0.0.0.0", port))
                return port
            except OSError:
                continue
    raise AssertionError("no free port below %d" % low)


class StatefulDaemon(Daemon):
    """A Daemon with a state file, which can be killed and started again on that file and its
    ports (the devices dial the same port again)."""

    def __init__(self):
        super().__init__(extra=STATE)

    def write_config(self, extra="", tokens=None):
        if not hasattr(self, "stable_ports"):
            self.stable_ports = (port_outside_the_ephemeral_range(),
                                 port_outside_the_ephemeral_range())
            self.device_port, self.http_port = self.stable_ports
        super().write_config(extra, tokens)

    def kill(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait(10)

    def restart(self):
        os.remove(self.ready_file)
        self.start()

    def start_devices(self):
        return self.start_sim(len(DEVICES), extra=["--reconnect", "--reconnect-delay", "200"])

    def audit(self):
        status, body, _ = self.get("/api/v1/audit?limit=10000")
        assert status == 200, body
        return body["records"]

    def job(self, job_id):
        status, body, _ = self.get("/api/v1/jobs/" + job_id)
        assert status == 200, (job_id, status, body)
        return body

    def outlets(self, device):
        status, body, _ = self.get("/api/v1/devices/%s/outlets" % device)
        assert status == 200, body
        return body

    def reported_outlets(self, sim):
        """Every device's outlets once each has told its states again since the restart."""
        self.sim_command(sim, "report all")
        return wait_until(lambda: self._all_known(), 10, what="outlet reports")

    def _all_known(self):
        found = {d: self.outlets(d) for d in DEVICES}
        if any(o["state"] == "unknown" for outlets in found.values() for o in outlets):
            return None
        return found



class Load:
    """Client threads switching and cycling until the daemon stops answering. Each thread owns
    its outlets, so what it asked for on one outlet is in the order it asked. Immediate switches
    go to outlets 1 to 4 and jobs to 5 to 8: a job's step is audited before its device's next
    command starts, an immediate switch only after, so on one outlet the two could be audited
    in another order than the device ran them."""

    def __init__(self, daemon, seed, threads=4):
        self.daemon = daemon
        self.random = random.Random(seed)
        self.lock = threading.Lock()
        self.acknowledged = []   # (device, outlet, state) answered 200
        self.jobs = []           # job ids answered 202
        self.unanswered = []     # (device, outlet, state) of requests the kill cut off
        self.audit_seen = []     # audit records a client read
        self.stopped = threading.Event()
        outlets = [(d, n) for d in DEVICES for n in range(1, 9)]
        self.threads = [threading.Thread(target=self.run,
                                         args=(outlets[k::threads], self.random.random()))
                        for k in range(threads)]

    def start(self):
        for t in self.threads:
            t.start()

    def join(self):
        for t in self.threads:
            t.join(30)
            assert not t.is_alive(), "a client thread did not end"

    def run(self, outlets, seed):
        rnd = random.Random(seed)
        for _ in range(2000):
            if self.stopped.is_set():
                return
            kind = rnd.choice(["on", "off", "on", "off", "cycle", "delayed", "audit"])
            device, outlet = rnd.choice([(d, n) for d, n in outlets
                                         if (n <= 4) == (kind in ("on", "off"))])
            try:
                self.one(device, outlet, kind, rnd)
            except (OSError, http.client.HTTPException):
                if kind in ("on", "off"):
                    with self.lock:
                        self.unanswered.append((device, outlet, kind))
                return

    def one(self, device, outlet, kind, rnd):
        d = self.daemon
        if kind == "audit":
            records = d.audit()
            with self.lock:
                self.audit_seen.extend(records)
            return
        if kind == "cycle":
            status, body, _ = d.power(device, outlet, "cycle", cycle_delay_s=rnd.uniform(0.1, 0.8))
        elif kind == "delayed":
            status, body, _ = d.power(device, outlet, rnd.choice(["on", "off"]),
                                      delay_s=rnd.uniform(0.1, 0.8))
        else:
            status, body, _ = d.power(device, outlet, kind)
        with self.lock:
            if status == 200:
                self.acknowledged.append((device, outlet, kind))
            elif status == 202:
                self.jobs.append(body["job"])


def record_key(record):
    return tuple(sorted((k, str(v)) for k, v in record.items()))


class KillTest(unittest.TestCase):
    def test_kill_9_under_load_loses_nothing_acknowledged(self):
        for seed in (1, 2, 3):
            with self.subTest(seed=seed):
                self.kill_under_load(seed)

    def kill_under_load(self, seed):
        d = StatefulDaemon()
        try:
            sim = d.start_devices()
            load = Load(d, seed)
            load.start()
            time.sleep(load.random.uniform(0.5, 2.0))
            d.kill()
            load.stopped.set()
            load.join()
            d.restart()
            wait_until(lambda: all(d.online(i) for i in DEVICES), 15, what="devices back")
            self.assertGreater(len(load.acknowledged) + len(load.jobs), 0)

            def finished():
                return all(d.job(j)["state"] not in ("pending", "running") for j in load.jobs)
            wait_until(finished, 30, what="every accepted job finished")
            for job_id in load.jobs:
                job = d.job(job_id)
                self.assertIn(job["state"], ("done", "failed"), job)
                if job["state"] == "failed":
                    self.assertIn("reason", job)

            audit = d.audit()
            kept = {record_key(r) for r in audit}
            for record in load.audit_seen:
                self.assertIn(record_key(record), kept, record)
            confirmed = collections.Counter(
                (r["device"], r["outlets"][0], r["action"]) for r in audit
                if r["result"] == "ok" and "job" not in r and len(r["outlets"]) == 1)
            for switch, count in collections.Counter(load.acknowledged).items():
                self.assertGreaterEqual(confirmed[switch], count, switch)

            # Each outlet is as its last confirmed switch left it, or as a request that the kill
            # cut off asked (the device may have switched before the daemon could record it).
            cut_off = {(dev, n): state for dev, n, state in load.unanswered}
            for device, outlets in d.reported_outlets(sim).items():
                for o in outlets:
                    asked = {o["commanded"]["state"]} if "commanded" in o else {"off", "on"}
                    if (device, o["outlet"]) in cut_off:
                        asked.add(cut_off[(device, o["outlet"])])
                    self.assertIn(o["state"], asked, (device, o))
        finally:
            d.stop()

    def test_a_cycle_killed_after_its_off_step_ends_on(self):
        d = StatefulDaemon()
        try:
            sim = d.start_devices()
            self.assertEqual(d.power("dev-0001", 3, "on")[0], 200)
            status, body, _ = d.power("dev-0001", 3, "cycle", cycle_delay_s=3)
            self.assertEqual(status, 202)
            wait_until(lambda: d.job(body["job"])["steps"][0]["state"] == "done", 10,
                       what="the off step")
            d.kill()
            d.restart()
            wait_until(lambda: d.job(body["job"])["state"] == "done", 20, what="the on step")
            self.assertEqual(d.reported_outlets(sim)["dev-0001"][2]["state"], "on")
        finally:
            d.stop()


class RetryAndStopTest(unittest.TestCase):
    def test_a_retried_post_returns_the_first_answer_and_switches_once(self):
        d = StatefulDaemon()
        try:
            d.start_devices()
            path = "/api/v1/devices/dev-0002/outlets/5/power"
            key = {"Idempotency-Key": "retry-%d" % time.monotonic_ns()}
            first = d.request("POST", path, {"state": "off"}, token="operator", headers=key)
            again = d.request("POST", path, {"state": "off"}, token="operator", headers=key)
            self.assertEqual(first[0], 200)
            self.assertEqual((again[0], again[1]), (first[0], first[1]))
            self.assertNotIn("Idempotent-Replayed", first[2])
            self.assertEqual(again[2].get("Idempotent-Replayed"), "true")
            switches = [r for r in d.audit() if r["device"] == "dev-0002"]
            self.assertEqual(len(switches), 1, switches)

            # A cycle's retry names the same job, also after a kill.
            cycle_key = {"Idempotency-Key": "cycle-%d" % time.monotonic_ns()}
            accepted = d.request("POST", path, {"state": "cycle", "cycle_delay_s": 0.2},
                                 token="operator", headers=cycle_key)
            self.assertEqual(accepted[0], 202)
            d.kill()
            d.restart()
            retried = d.request("POST", path, {"state": "cycle", "cycle_delay_s": 0.2},
                                token="operator", headers=cycle_key)
            self.assertEqual((retried[0], retried[1]["job"]), (202, accepted[1]["job"]))
            too_long = d.request("POST", path, {"state": "on"}, token="operator",
                                 headers={"Idempotency-Key": "k" * 256})
            self.assertEqual(too_long[0], 400)
        finally:
            d.stop()

    def test_sigterm_cancels_pending_jobs_for_good(self):
        d = StatefulDaemon()
        try:
            d.start_devices()
            status, body, _ = d.power("dev-0003", 1, "on", delay_s=600)
            self.assertEqual(status, 202)
            d.signal(signal.SIGTERM)
            self.assertEqual(d.process.wait(10), 0)
            d.restart()
            job = d.job(body["job"])
            self.assertEqual(job["state"], "cancelled")
            self.assertEqual(job["steps"][0]["state"], "cancelled")
            self.assertIn(body["job"], [r.get("job") for r in d.audit()])
        finally:
            d.stop()

    def test_history_and_warnings_come_back(self):
        d = StatefulDaemon()
        try:
            sim = d.start_devices()
            telemetry = "/api/v1/devices/dev-0004/telemetry?max_age_s=0"
            status, report, _ = d.get(telemetry)
            self.assertEqual(status, 200, report)
            d.sim_command(sim, "warn dev-0004 B ch=1")
            before = wait_until(lambda: d.get("/api/v1/devices/dev-0004/warnings")[1]["warnings"],
                                10, what="the warning")
            later = d.get(telemetry)[1]
            # Reports and warnings reach the database in batches about once a second (a read
            # sees them before, from memory): what a kill may lose is that last second.
            time.sleep(3)
            d.kill()
            d.restart()
            wait_until(lambda: d.online("dev-0004"), 15, what="dev-0004 back")
            self.assertEqual(d.get("/api/v1/devices/dev-0004/warnings")[1]["warnings"], before)
            # The two reports from before the kill, then any the device sent since it is back.
            self.assertEqual(self.times(d)[:2], [round(report["time"], 3), round(later["time"], 3)])
            self.assertAlmostEqual(self.points(d)[0]["power_w"], report["power_w"], places=2)
        finally:
            d.stop()

    @classmethod
    def times(cls, d):
        """The history's times, to the millisecond it keeps."""
        return [round(p["time"], 3) for p in cls.points(d)]

    @staticmethod
    def points(d):
        status, body, _ = d.get("/api/v1/devices/dev-0004/history")
        assert status == 200, body
        return body["points"]


if __name__ == "__main__":
    unittest.main()
